#include "Setup.h"

#include "Failure.h"
#include "Progress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool EnterOwnNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) < 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, true) && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // getaddrinfo with AI_ADDRCONFIG (ser2net's) finds no IPv4 at all while
    // 127.0.0.1 is the only address; a second one on loopback will do.
    ifreq alias {};
    std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(0x7F000002u);
    up = up && ioctl(fd, SIOCSIFADDR, &alias) == 0;
    if (fd >= 0)
        close(fd);
    if (!up)
        throw SystemFailure("setting up loopback in the new network namespace");
    return true;
}

void RaiseOwnDescriptorLimit(const Options& options)
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    const int most = *std::max_element(options.active.begin(), options.active.end());
    // Idle connections are held by processes of their own (IdleHolder).
    const rlim_t needed = static_cast<rlim_t>(options.idle.back() + 2 * most + 64);
    if (limit.rlim_cur < needed)
        throw Failure("the generator needs " + std::to_string(needed)
            + " descriptors; the hard limit is " + std::to_string(limit.rlim_max));
}

// Pinning keeps the scheduler from moving the two ends of a closed loop
// between CPUs from one run to the next.
int PinGenerator(const std::string& pin)
{
    if (pin == "none")
        return -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) < 0)
        throw SystemFailure("sched_getaffinity");
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    const int serverCpu = pin == "split" && cpus.size() >= 2 ? cpus[1] : cpus[0];
    if (pin == "split" && cpus.size() < 2)
        Progress("note: one CPU only; generator and server share it");
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_SET(cpus[0], &own);
    if (sched_setaffinity(0, sizeof own, &own) < 0)
        throw SystemFailure("sched_setaffinity");
    return serverCpu;
}

void SkipMissingSer2net(Options& options)
{
    if (std::find(options.targets.begin(), options.targets.end(), Target::Ser2net)
            != options.targets.end()
        && access(options.ser2net.c_str(), X_OK) != 0) {
        Progress("note: %s is not installed (Debian package ser2net); skipping ser2net",
            options.ser2net.c_str());
        std::erase(options.targets, Target::Ser2net);
    }
}

std::string MakeWorkDir(const std::string& wanted)
{
    if (!wanted.empty()) {
        mkdir(wanted.c_str(), 0755);
        return wanted;
    }
    char pattern[] = "/tmp/lpt-bench.XXXXXX";
    if (!mkdtemp(pattern))
        throw SystemFailure("mkdtemp");
    return pattern;
}
