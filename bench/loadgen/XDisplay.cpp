/*
 * Finds the X display that with-desktop.sh prepared and waits for windows on it by running xdotool
 * as a short-lived child. The constructor reads DISPLAY and the parent's other children, and
 * WaitForWindow polls RunTool until a search matches.
 */
#include "bench/loadgen/XDisplay.h"

#include "bench/loadgen/Children.h"
#include "bench/loadgen/Failure.h"
#include "bench/loadgen/Probes.h"
#include "bench/loadgen/Progress.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

constexpr const char* kWindowSearch = "/usr/bin/xdotool";

} // namespace

XDisplay::XDisplay(const std::string& workDir)
    : m_logPath(workDir + "/x.log")
{
    // Checked first, so a missing tool fails before anything is started on the display.
    if (access(kWindowSearch, X_OK) != 0)
        throw Failure(
            std::string(kWindowSearch) + " is needed for --platform=x (Debian package xdotool)");
    const char* display = std::getenv("DISPLAY");
    if (!display)
        throw Failure("no DISPLAY from with-desktop.sh");
    m_name = display;
    // with-desktop.sh started them beside the generator, as its children.
    const std::string parent = std::to_string(getppid());
    // Lists the children of the parent's main thread; every one but the generator itself counts as
    // the setting.
    std::ifstream children("/proc/" + parent + "/task/" + parent + "/children");
    for (pid_t pid; children >> pid;) {
        if (pid != getpid())
            m_setting.push_back(pid);
    }
    Progress("X server %s with a window manager (%zu processes)", m_name.c_str(), m_setting.size());
}

int XDisplay::RunTool(const std::vector<std::string>& argv) const
{
    ChildSpec tool;
    tool.name = argv.front();
    tool.argv = argv;
    tool.env.emplace_back("DISPLAY", m_name);
    tool.logPath = m_logPath;
    // A negative status means the tool was still running after 5 s.
    const int status = WaitChild(StartChild(tool), 5 * kSecond);
    if (status < 0)
        throw Failure(argv.front() + " did not end within 5 s");
    return status;
}

void XDisplay::WaitForWindow(pid_t owner, const std::string& title) const
{
    const int64_t deadline = MonotonicNs() + 10 * kSecond;
    // xdotool exits nonzero when nothing matched; ^ and $ ask for the whole title, and the search
    // repeats every 50 ms.
    while (RunTool({ kWindowSearch, "search", "--onlyvisible", "--pid", std::to_string(owner),
               "--name", "^" + title + "$" })
        != 0) {
        if (MonotonicNs() > deadline)
            throw Failure("no viewable window \"" + title + "\" within 10 s");
        if (!ChildAlive(owner))
            throw Failure("the process ended before its window \"" + title + "\" was shown");
        SleepNs(50'000'000);
    }
}
