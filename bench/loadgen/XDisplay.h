#pragma once

// The setting the Server is deployed in: the X server with a window manager
// that tests/support/with-desktop.sh started for the generator (EnterSandbox).

#include <string>
#include <sys/types.h>
#include <vector>

class XDisplay {
public:
    // Takes DISPLAY and what with-desktop.sh started; throws without them.
    XDisplay(const std::string& workDir);

    // For DISPLAY: ":N".
    const std::string& Name() const { return m_name; }
    // The X server, the window manager and their session bus: their CPU
    // time is the setting's, not other work on the machine.
    const std::vector<pid_t>& Pids() const { return m_setting; }

    // Until the process shows a top-level window of that title, viewable.
    void WaitForWindow(pid_t owner, const std::string& title) const;

private:
    // A tool's exit status; throws when it does not end within a few seconds.
    int RunTool(const std::vector<std::string>& argv) const;

    std::string m_logPath;
    std::string m_name;
    std::vector<pid_t> m_setting;
};
