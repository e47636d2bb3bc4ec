/*
 * Starts, watches and ends the processes under test. StartChild builds the environment and
 * argument arrays before fork, then execs the program with standard output and error appended to a
 * log. It records the PID in a fixed table that KillAllChildren can walk from a signal handler.
 * ChildAlive, WaitChild and StopChild reap the child and clear it from that table, and LogTail
 * gives the end of a log for error messages.
 */
#include "bench/loadgen/Children.h"

#include "bench/loadgen/Probes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Read by the signal handler: a fixed array, no allocation.
constexpr int kMaxChildren = 64;
// Zero marks a free slot. When all 64 slots are taken, Remember records nothing.
volatile pid_t g_children[kMaxChildren] = {};

void Remember(pid_t pid)
{
    for (auto& slot : g_children) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
}

// Clears every slot that holds the PID, so a PID stored twice is cleared as well.
void Forget(pid_t pid)
{
    for (auto& slot : g_children) {
        if (slot == pid)
            slot = 0;
    }
}

// Keeps each inherited entry unless its name equals a key of spec.env up to the '=', then appends
// spec.env. With the pair ("QT_QPA_PLATFORM", "offscreen"), "QT_QPA_PLATFORM=xcb" is dropped but
// "QT_QPA_PLATFORM_X=1" is kept.
std::vector<std::string> ChildEnvironment(const ChildSpec& spec)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(spec.env.begin(), spec.env.end(), [&](const auto& pair) {
            return text.size() > pair.first.size() && text.starts_with(pair.first)
                && text[pair.first.size()] == '=';
        });
        if (!replaced)
            result.emplace_back(text);
    }
    for (const auto& [key, value] : spec.env)
        result.push_back(key + "=" + value);
    return result;
}

} // namespace

pid_t StartChild(const ChildSpec& spec)
{
    // Everything is prepared before fork: the child only calls
    // async-signal-safe functions.
    std::vector<std::string> environment = ChildEnvironment(spec);
    // These pointers point into the strings of environment, which outlive the fork and execve
    // below.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The arguments are copied because execve takes non-const char pointers.
    std::vector<std::string> arguments = spec.argv;
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The log is appended to. O_CLOEXEC keeps it out of other programs, while the dup2 copies onto
    // descriptors 1 and 2 in the child drop that flag and survive execve.
    const int log = open(spec.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        throw std::runtime_error("cannot open " + spec.logPath + ": " + std::strerror(errno));

    const pid_t pid = fork();
    if (pid < 0) {
        close(log);
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        // A dup2 copy onto descriptor 3 is not close-on-exec, so the program receives it even when
        // passFd itself is.
        if (spec.passFd >= 0)
            dup2(spec.passFd, 3);
        if (spec.softDescriptorLimit != 0) {
            rlimit limit {};
            getrlimit(RLIMIT_NOFILE, &limit);
            // The soft limit cannot exceed the hard one, so the requested value is capped at
            // rlim_max.
            limit.rlim_cur = std::min(spec.softDescriptorLimit, limit.rlim_max);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (spec.cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(spec.cpu, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        // execve does no PATH search, so argv[0] must be a path. Status 127 means the exec failed.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(log);
    Remember(pid);
    return pid;
}

// A nonzero waitpid result means the child was reaped or is not a child of this process; both
// count as ended and clear its slot.
bool ChildAlive(pid_t pid)
{
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == 0)
        return true;
    Forget(pid);
    return false;
}

// Polls every 2 ms. Only a normal exit gives a status; a signal, an error or the deadline gives
// -1, and the deadline also stops the child.
int WaitChild(pid_t pid, int64_t timeoutNs)
{
    const int64_t deadline = MonotonicNs() + timeoutNs;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid || result < 0) {
            Forget(pid);
            return result == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (MonotonicNs() > deadline) {
            StopChild(pid);
            return -1;
        }
        SleepNs(2'000'000);
    }
}

// Gives the child 3 s after SIGTERM, checking every 5 ms, then sends SIGKILL and waits for it
// without a timeout.
void StopChild(pid_t pid)
{
    if (!ChildAlive(pid))
        return;
    kill(pid, SIGTERM);
    const int64_t deadline = MonotonicNs() + 3'000'000'000;
    while (MonotonicNs() < deadline) {
        if (!ChildAlive(pid))
            return;
        SleepNs(5'000'000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    Forget(pid);
}

// Only sends SIGKILL and neither reaps nor clears the slots, so it makes no call a signal handler
// must avoid.
void KillAllChildren()
{
    for (auto& slot : g_children) {
        const pid_t pid = slot;
        if (pid > 0)
            kill(pid, SIGKILL);
    }
}

// Reads the whole file and keeps its last bytes. A file that cannot be opened gives an empty
// string.
std::string LogTail(const std::string& path, std::size_t bytes)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::string all = text.str();
    if (all.size() > bytes)
        all.erase(0, all.size() - bytes);
    return all;
}
