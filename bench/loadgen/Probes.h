#pragma once

// What the generator reads about the processes it runs and their sockets,
// without touching their connections.

#include "common/MonotonicClock.h"

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct Listener {
    // Connections waiting in the accept queue.
    uint32_t acceptQueue = 0;
    uint32_t inode = 0;
};

// The IPv4 TCP sockets in LISTEN state, by local port (sock_diag netlink).
class ListenerProbe {
public:
    ListenerProbe();
    ~ListenerProbe();
    ListenerProbe(const ListenerProbe&) = delete;
    ListenerProbe& operator=(const ListenerProbe&) = delete;

    std::map<int, Listener> Listeners();

private:
    int m_fd = -1;
    std::uint32_t m_sequence = 0;
};

constexpr int64_t kSecond = 1'000'000'000;
void SleepNs(int64_t ns);

// Open descriptors of a process; -1 when it cannot be read.
int CountDescriptors(pid_t pid);
bool OwnsSocket(pid_t pid, uint32_t inode);
// VmRSS in bytes; -1 when it cannot be read.
int64_t ResidentBytes(pid_t pid);
// CPU time spent outside the processes of a measurement, to tell a busy
// machine from a slow server. Interrupt time is left out on both sides.
struct CpuSample {
    int64_t machineTicks = 0;
    int64_t ownTicks = 0;
    // Parts of ownTicks: the generator's, and the server's.
    int64_t generatorTicks = 0;
    int64_t serverTicks = 0;
    int64_t ns = 0;
};
CpuSample SampleCpu(pid_t child, const std::vector<pid_t>& others = {});
// CPUs' worth of other work between the two samples; NaN over too short a time.
double ForeignCpus(const CpuSample& from, const CpuSample& to);
// CPUs' worth of the ticks that pick takes from a sample; NaN as above.
double Cpus(const CpuSample& from, const CpuSample& to, int64_t CpuSample::*pick);

// Whether the process has a file mapped from this directory.
bool MapsFrom(pid_t pid, const std::string& directory);

// Until the kernel has done with the sockets of the run before: a server
// that starts while thousands of connections are torn down starts slower.
void Settle();
