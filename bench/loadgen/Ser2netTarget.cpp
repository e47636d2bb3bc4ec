/*
 * Measures ser2net. It opens one raw pseudo-terminal per port, enough for the largest active
 * count, and writes a YAML configuration that maps each TCP port to one terminal's slave. It then
 * starts ser2net and times it until every port listens. For each active count it connects to the
 * first ports and runs the closed loop between those sockets and the terminals' master ends.
 */
#include "bench/loadgen/Ser2netTarget.h"

#include "bench/loadgen/Children.h"
#include "bench/loadgen/Failure.h"
#include "bench/loadgen/Format.h"
#include "bench/loadgen/Progress.h"
#include "bench/loadgen/Sockets.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string LogPath(const Context& context, Target target, int run)
{
    return context.workDir + "/" + Name(target) + "-" + std::to_string(run) + ".log";
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
};

} // namespace

RunResult RunSer2net(Context& context, int run)
{
    const Options& options = context.options;
    // Ports and terminals are sized once for the largest active count and reused by smaller ones.
    // With active {1, 8}, eight are made, on ports base to base+7.
    const int most = *std::max_element(options.active.begin(), options.active.end());
    const auto listeners = context.probe.Listeners();
    // A port already listening before the start would later be taken for ser2net's, so the run
    // stops here.
    for (int i = 0; i < most; ++i) {
        if (listeners.count(options.ser2netPortBase + i))
            throw Failure(
                "port " + std::to_string(options.ser2netPortBase + i) + " is already in use");
    }

    std::vector<Pty> ptys(static_cast<std::size_t>(most));
    // Closes every opened end when the function leaves, including on a throw. Ends never opened
    // keep -1 and are skipped.
    struct PtyCloser {
        std::vector<Pty>& ptys;
        ~PtyCloser()
        {
            for (auto& pty : ptys) {
                if (pty.master >= 0)
                    close(pty.master);
                if (pty.slave >= 0)
                    close(pty.slave);
            }
        }
    } closer { ptys };
    termios raw {};
    // cfmakeraw turns off echo, line editing and character translation, so words cross the
    // terminal byte for byte.
    cfmakeraw(&raw);
    for (auto& pty : ptys) {
        char name[64];
        if (openpty(&pty.master, &pty.slave, name, &raw, nullptr) < 0)
            throw SystemFailure("openpty");
        // Close-on-exec keeps both ends out of ser2net, which opens the terminal by its path. Only
        // the master, which the generator reads, is made non-blocking.
        fcntl(pty.master, F_SETFD, FD_CLOEXEC);
        fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
        fcntl(pty.master, F_SETFL, O_NONBLOCK);
        pty.path = name;
    }

    // One TCP port per pseudo-terminal, raw bytes both ways.
    const std::string config = context.workDir + "/ser2net-" + std::to_string(run) + ".yaml";
    {
        std::ofstream file(config);
        file << "%YAML 1.1\n---\n";
        for (int i = 0; i < most; ++i) {
            file << "connection: &c" << i << "\n"
                 << "  accepter: tcp,127.0.0.1," << options.ser2netPortBase + i << "\n"
                 << "  enable: on\n"
                 << "  connector: serialdev," << ptys[static_cast<std::size_t>(i)].path
                 << ",115200n81,local\n";
        }
        // The stream's state is checked once after all writes, before the file is closed at the
        // end of the block.
        if (!file)
            throw Failure("cannot write " + config);
    }
    ChildSpec spec;
    spec.name = "ser2net";
    spec.logPath = LogPath(context, Target::Ser2net, run);
    spec.cpu = context.serverCpu;
    spec.argv = { options.ser2net, "-n", "-u", "-c", config, "-P",
        context.workDir + "/ser2net-" + std::to_string(run) + ".pid" };

    RunResult result;
    // Settle comes before the clock starts, so the teardown of the previous run does not lengthen
    // the start being timed.
    Settle();
    const int64_t started = MonotonicNs();
    ChildGuard child { StartChild(spec) };
    // Polls every millisecond. startMs runs from just before the child starts until every port is
    // listening. An early exit or 30 s without listening fails, with the log's tail.
    for (;;) {
        const auto now = context.probe.Listeners();
        int listening = 0;
        for (int i = 0; i < most; ++i)
            listening += static_cast<int>(now.count(options.ser2netPortBase + i));
        if (listening == most) {
            // Only the first port's listener is checked for ownership by the child.
            if (!OwnsSocket(child.pid, now.at(options.ser2netPortBase).inode))
                throw Failure(
                    "another process listens on port " + std::to_string(options.ser2netPortBase));
            result.startMs = static_cast<double>(MonotonicNs() - started) / 1e6;
            break;
        }
        if (!ChildAlive(child.pid))
            throw Failure("ser2net ended before listening:\n" + LogTail(spec.logPath));
        if (MonotonicNs() - started > 30 * kSecond)
            throw Failure("ser2net did not listen within 30 s:\n" + LogTail(spec.logPath));
        SleepNs(1'000'000);
    }

    for (const int active : options.active) {
        std::vector<int> fds;
        for (int i = 0; i < active; ++i)
            fds.push_back(StartConnect(options.ser2netPortBase + i));
        // Connects are started together, then up to 10 s is allowed for all of them to complete.
        WaitConnected(fds, 0, 10 * kSecond);
        std::vector<Connection> connections(fds.size());
        for (std::size_t i = 0; i < fds.size(); ++i) {
            connections[i].fd = fds[i];
            // Connection i is paired with terminal i's master because the configuration maps port
            // base+i to terminal i.
            connections[i].device = ptys[i].master;
        }
        const LoopResult loop
            = Measure(connections, nullptr, options, context.loop, child.pid, result.noisy);
        // Keyed with idle 0 because ser2net is measured without idle connections; the report reads
        // only these keys.
        result.loops[{ 0, active }] = loop;
        Progress("  ser2net: active %d: %.0f words/s (%ld words; other load %s CPU)", active,
            loop.wordsPerSecond, loop.words, Fixed(loop.foreignCpus, 2).c_str());
        CloseAll(fds);
        // ser2net closes the device once it sees the end of the connection.
        SleepNs(100'000'000);
    }
    return result;
}
