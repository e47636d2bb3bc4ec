#pragma once

// The setting the Server is deployed in: an X server of the generator's own
// (Xvfb) with a window manager (openbox), for as long as the object lives.

#include "Options.h"

#include <string>
#include <sys/types.h>
#include <vector>

class XDisplay {
public:
    // Starts both and waits until the window manager runs; throws when
    // either is missing or does not come up.
    XDisplay(const Options& options, const std::string& workDir);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // For DISPLAY: ":N".
    const std::string& Name() const { return m_name; }
    // Their CPU time is the setting's, not other work on the machine.
    std::vector<pid_t> Pids() const { return { m_server, m_windowManager }; }

    // Until the process shows a top-level window of that title, viewable.
    void WaitForWindow(pid_t owner, const std::string& title) const;

private:
    // A tool's exit status; throws when it does not end within a few seconds.
    int RunTool(const std::vector<std::string>& argv) const;

    std::string m_logPath;
    std::string m_name;
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
};
