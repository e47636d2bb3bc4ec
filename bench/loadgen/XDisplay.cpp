#include "XDisplay.h"

#include "Children.h"
#include "Failure.h"
#include "Probes.h"
#include "Progress.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr const char* kWindowManagerCheck = "/usr/bin/wmctrl";
constexpr const char* kWindowSearch = "/usr/bin/xdotool";

void Require(const std::string& path, const char* package)
{
    if (access(path.c_str(), X_OK) != 0)
        throw Failure(path + " is needed for --platform=x (Debian package " + package + ")");
}

// Xvfb writes the display it took once it accepts connections.
std::string ReadDisplayNumber(int fd, pid_t server, const std::string& logPath)
{
    std::string number;
    const int64_t deadline = MonotonicNs() + 10 * kSecond;
    while (MonotonicNs() < deadline) {
        pollfd wanted { fd, POLLIN, 0 };
        if (poll(&wanted, 1, 100) < 0 && errno != EINTR)
            throw SystemFailure("poll");
        char buffer[16];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            number.append(buffer, static_cast<std::size_t>(count));
            if (number.find('\n') != std::string::npos)
                return number.substr(0, number.find('\n'));
            continue;
        }
        if (count == 0 || !ChildAlive(server))
            break;
    }
    throw Failure("Xvfb did not start:\n" + LogTail(logPath));
}

} // namespace

XDisplay::XDisplay(const Options& options, const std::string& workDir)
    : m_logPath(workDir + "/x.log")
{
    Require(options.xvfb, "xvfb");
    Require(options.windowManager, "openbox");
    Require(kWindowManagerCheck, "wmctrl");
    Require(kWindowSearch, "xdotool");

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        throw SystemFailure("pipe2");
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    ChildSpec server;
    server.name = "Xvfb";
    server.argv
        = { options.xvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp" };
    server.passFd = ends[1];
    server.logPath = m_logPath;
    try {
        m_server = StartChild(server);
        close(ends[1]);
        m_name = ":" + ReadDisplayNumber(ends[0], m_server, m_logPath);
    } catch (...) {
        close(ends[0]);
        if (m_server > 0)
            StopChild(m_server);
        throw;
    }
    close(ends[0]);

    ChildSpec manager;
    manager.name = "openbox";
    manager.argv = { options.windowManager };
    manager.env.emplace_back("DISPLAY", m_name);
    manager.logPath = m_logPath;
    try {
        m_windowManager = StartChild(manager);
        const int64_t deadline = MonotonicNs() + 10 * kSecond;
        while (RunTool({ kWindowManagerCheck, "-m" }) != 0) {
            if (MonotonicNs() > deadline || !ChildAlive(m_windowManager))
                throw Failure("the window manager did not start:\n" + LogTail(m_logPath));
            SleepNs(50'000'000);
        }
    } catch (...) {
        if (m_windowManager > 0)
            StopChild(m_windowManager);
        StopChild(m_server);
        throw;
    }
    Progress("X server %s with a window manager", m_name.c_str());
}

XDisplay::~XDisplay()
{
    StopChild(m_windowManager);
    StopChild(m_server);
}

int XDisplay::RunTool(const std::vector<std::string>& argv) const
{
    ChildSpec tool;
    tool.name = argv.front();
    tool.argv = argv;
    tool.env.emplace_back("DISPLAY", m_name);
    tool.logPath = m_logPath;
    const int status = WaitChild(StartChild(tool), 5 * kSecond);
    if (status < 0)
        throw Failure(argv.front() + " did not end within 5 s");
    return status;
}

void XDisplay::WaitForWindow(pid_t owner, const std::string& title) const
{
    const int64_t deadline = MonotonicNs() + 10 * kSecond;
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
