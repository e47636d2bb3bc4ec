#pragma once

// The processes under test: started by the generator, ended by their PID.

#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

struct ChildSpec {
    std::string name;
    std::vector<std::string> argv;
    // Set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Handed down as descriptor 3; -1 for none.
    int passFd = -1;
    // The child's soft descriptor limit; 0 keeps the generator's.
    rlim_t softDescriptorLimit = 0;
    // The only CPU it may run on; -1 for any.
    int cpu = -1;
    // Standard output and error go here.
    std::string logPath;
};

// Throws std::runtime_error when the process cannot be started.
pid_t StartChild(const ChildSpec& spec);
// False once the process has ended; its status is then reaped.
bool ChildAlive(pid_t pid);
// Its exit status once it has ended; -1 (and killed) when it has not within
// the time, or ended by a signal.
int WaitChild(pid_t pid, int64_t timeoutNs);
// SIGTERM, then SIGKILL after a grace time; reaps it.
void StopChild(pid_t pid);
// Stops the child whatever happens to the run.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard()
    {
        if (pid > 0)
            StopChild(pid);
    }
};

// For fatal paths and signals: every child still running gets SIGKILL.
void KillAllChildren();

std::string LogTail(const std::string& path, std::size_t bytes = 2000);
