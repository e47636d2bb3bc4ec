/*
 * Prepares the generator before measuring. EnterSandbox may re-execute the generator inside
 * wrapper scripts, for a network namespace of its own and for an X desktop. The other functions
 * raise and check the descriptor limit, pin the generator and choose the server's CPU, drop
 * ser2net when it is not installed, and make the working directory.
 */
#include "bench/loadgen/Setup.h"

#include "bench/loadgen/Failure.h"
#include "bench/loadgen/Progress.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Set in the generator's own environment once it is in the X setting.
constexpr const char* kInDesktop = "LPT_BENCH_IN_DESKTOP";

} // namespace

void EnterSandbox(const Options& options, char** argv)
{
    std::vector<std::string> command;
    const std::string support = LPT_SUPPORT_DIR;
    const std::string ownNetwork = support + "/with-own-network.sh";
    if (options.netns && !std::getenv("LPT_OWN_NETWORK")) {
        if (getuid() != 0)
            Progress(
                "note: not root, so no network namespace of our own; using this one's loopback");
        else if (std::system((ownNetwork + " --possible").c_str()) != 0)
            Progress("note: no network namespace can be made here; using this one's loopback");
        else
            // ser2net's address lookup (AI_ADDRCONFIG) finds no IPv4 address
            // while 127.0.0.1 is the only one.
            command = { ownNetwork, "--address", "127.0.0.2/8", "--" };
    }
    // kInDesktop is set just before the exec, so the re-executed generator finds it and does not
    // wrap itself in a desktop again.
    const bool desktop = options.platform == "x" && !std::getenv(kInDesktop);
    if (desktop) {
        command.insert(command.end(), { support + "/with-desktop.sh", options.desktop, "--" });
    }
    // With nothing to wrap, the generator goes on in this process.
    if (command.empty())
        return;
    if (desktop)
        setenv(kInDesktop, "1", 1);
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the path is built from the returned length. The
    // arguments after it are this process's own, from argv[1] on.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0)
        throw SystemFailure("readlink /proc/self/exe");
    command.emplace_back(self, static_cast<std::size_t>(length));
    for (char** arg = argv + 1; *arg; ++arg)
        command.emplace_back(*arg);
    std::vector<char*> pointers;
    for (std::string& word : command)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    execv(pointers.front(), pointers.data());
    throw SystemFailure("running " + command.front());
}

void RaiseOwnDescriptorLimit(const Options& options)
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is raised to the hard one, then read back, so the check below sees the limit
    // actually in force.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    const int most = *std::max_element(options.active.begin(), options.active.end());
    // Idle connections are held by processes of their own (IdleHolder).
    const rlim_t needed = static_cast<rlim_t>(options.idle.back() + 2 * most + 64);
    // The last idle count, two descriptors per connection of the largest active count, and 64
    // more. For example, idle ending at 10000 and a largest active count of 64 need 10000 + 128 +
    // 64 = 10192.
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
    // The generator always takes the first allowed CPU. The server gets the second only under
    // "split" with two or more allowed; otherwise it shares the first. For example, with allowed
    // {2, 3, 5} the generator gets 2 and a split server 3; any other pin value but "none" gives
    // the server 2.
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
    // Ser2net is removed from targets only when it was asked for and the configured path cannot be
    // executed.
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
        // mkdir's result is not used, so an existing directory is taken as it is.
        mkdir(wanted.c_str(), 0755);
        return wanted;
    }
    // mkdtemp replaces the six X's in place, so pattern then holds the new directory's name.
    char pattern[] = "/tmp/lpt-bench.XXXXXX";
    if (!mkdtemp(pattern))
        throw SystemFailure("mkdtemp");
    return pattern;
}
