#include "bench/loadgen/PortTarget.h"

#include "bench/loadgen/Children.h"
#include "bench/loadgen/Failure.h"
#include "bench/loadgen/Format.h"
#include "bench/loadgen/Goals.h"
#include "bench/loadgen/IdleHolder.h"
#include "bench/loadgen/Progress.h"
#include "bench/loadgen/Sockets.h"
#include "common/TcpCounters.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        throw SystemFailure(path);
    return resolved;
}

// A server under test, listening, and the stream of its PortOut calls.
struct PortTarget {
    std::unique_ptr<RecordReader> records;
    pid_t pid = -1;
    int port = 0;
    double startMs = NAN;
    std::string logPath;
};

// Starts the target and waits until it listens; the caller stops it.
PortTarget StartPortTarget(Context& context, Target target, const std::string& tag)
{
    const Options& options = context.options;
    const int port = target == Target::Server ? CODE_WORD_PORT
        : target == Target::Baseline          ? options.baselinePort
                                              : options.baselinePort + 1;
    if (context.probe.Listeners().count(port))
        throw Failure("port " + std::to_string(port) + " is already in use; nothing to measure");

    ChildSpec spec;
    spec.name = Name(target);
    spec.logPath = context.workDir + "/" + Name(target) + "-" + tag + ".log";
    spec.softDescriptorLimit = options.childDescriptorLimit;
    spec.cpu = context.serverCpu;
    const bool qt = target == Target::Server || target == Target::LeanQt;
    if (qt) {
        if (target == Target::Server)
            spec.argv = { options.server };
        else
            spec.argv = { options.leanQt, std::to_string(port) };
        if (context.display) {
            spec.env.emplace_back("QT_QPA_PLATFORM", "xcb");
            spec.env.emplace_back("DISPLAY", context.display->Name());
        } else {
            spec.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        }
    } else {
        spec.argv = { options.baseline, std::to_string(port) };
    }

    std::string libraryDir;
    int recordFd = -1;
    int childEnd = -1;
    if (options.recorder == "pipe") {
        libraryDir = RealPath(options.portlogDir);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0)
            throw SystemFailure("pipe2");
        // Room for bursts of all active connections at once.
        fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        recordFd = ends[0];
        childEnd = ends[1];
        spec.passFd = childEnd;
        spec.env.emplace_back("LPT_BENCH_PORT_FD", "3");
    } else {
        libraryDir = RealPath(options.recordDir);
        const std::string fifo = context.workDir + "/" + Name(target) + "-" + tag + ".fifo";
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) < 0)
            throw SystemFailure("mkfifo " + fifo);
        // Opened first, so that the server's open for writing does not block.
        recordFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (recordFd < 0)
            throw SystemFailure("open " + fifo);
        fcntl(recordFd, F_SETPIPE_SZ, 1 << 20);
        spec.env.emplace_back("LPT_IO_RECORD", fifo);
    }
    PortTarget result;
    result.records = std::make_unique<RecordReader>(recordFd, options.recorder == "pipe");
    result.port = port;
    result.logPath = spec.logPath;
    spec.env.emplace_back("LD_LIBRARY_PATH", libraryDir);

    Settle();
    const int64_t started = MonotonicNs();
    ChildGuard child { StartChild(spec) };
    if (childEnd >= 0)
        close(childEnd);

    // Start to listening: the socket appears in LISTEN state, owned by the child.
    for (;;) {
        const auto listeners = context.probe.Listeners();
        const auto it = listeners.find(port);
        if (it != listeners.end()) {
            const int64_t listening = MonotonicNs();
            if (!OwnsSocket(child.pid, it->second.inode))
                throw Failure("another process listens on port " + std::to_string(port));
            result.startMs = static_cast<double>(listening - started) / 1e6;
            break;
        }
        if (!ChildAlive(child.pid))
            throw Failure(
                std::string(Name(target)) + " ended before listening:\n" + LogTail(spec.logPath));
        if (MonotonicNs() - started > 30 * kSecond)
            throw Failure(std::string(Name(target)) + " did not listen within 30 s:\n"
                + LogTail(spec.logPath));
        SleepNs(100'000);
    }
    // As a user sees it: measured only once its window is on the screen.
    if (qt && context.display)
        context.display->WaitForWindow(
            child.pid, target == Target::Server ? "Server LPT" : "Lean Qt LPT");
    if (!MapsFrom(child.pid, libraryDir))
        throw Failure(std::string(Name(target)) + " did not load libio.so from " + libraryDir);
    result.pid = child.pid;
    child.pid = -1;
    return result;
}

} // namespace

double MeasureStart(Context& context, Target target, int run)
{
    PortTarget started = StartPortTarget(context, target, "start-" + std::to_string(run));
    ChildGuard child { started.pid };
    return started.startMs;
}

namespace {

// One server of a run, with what the generator holds of it.
struct Session {
    Target target;
    PortTarget started;
    ChildGuard child { -1 };
    int base = 0;
    // One holder per idle level, in the order they were opened.
    std::vector<std::unique_ptr<IdleHolder>> idle;
    int64_t residentBefore = 0;
    RunResult result;

    int Idle() const
    {
        int count = 0;
        for (const auto& holder : idle)
            count += holder->Count();
        return count;
    }
    // Levels are closed in the reverse order of their opening.
    void CloseIdleDownTo(int level)
    {
        while (Idle() > level)
            idle.pop_back();
    }
    // The holders go before the server.
    ~Session() { idle.clear(); }
};

// SYN and SYN-ACK retransmits in the generator's network namespace (the
// machine's, where it has none of its own) since before: the servers
// take their connections one after the other, so these are the one's.
double HandshakesRetriedSince(const std::map<std::string, int64_t>& before)
{
    const int64_t retried
        = TcpCounterGrowth(before, ReadTcpExtCounters(), { "TCPSynRetrans" }).at("TCPSynRetrans");
    return retried < 0 ? NAN : static_cast<double>(retried);
}

void WarmUp(Context& context, Session& session)
{
    const pid_t pid = session.child.pid;
    // Some servers open more after listen (the baseline its epoll).
    session.base = StableDescriptors(pid);
    // First uses of the accept path are not the connections' own cost.
    std::vector<int> first;
    OpenPaced(context.probe, pid, session.started.port, 8, first);
    WaitDescriptors(pid, session.base + 8, true);
    CloseAll(first);
    WaitDescriptors(pid, session.base, false);
    SleepNs(20'000'000);
    session.residentBefore = ResidentBytes(pid);
}

// Connects one right after the other, each closed as soon as it is made,
// as peers that come at once and go do: every one that waits for the
// client's retry had its handshake dropped by a full accept queue, which
// the server's accepting and its releasing of the closed ones compete for.
void MeasureBurst(Context& context, Session& session)
{
    const pid_t pid = session.child.pid;
    const int count = context.options.burst;
    int retried = 0;
    const auto counters = ReadTcpExtCounters();
    for (int i = 0; i < count; ++i) {
        const int64_t from = MonotonicNs();
        std::vector<int> fds { StartConnect(session.started.port) };
        WaitConnected(fds, 0, 10 * kSecond);
        if (MonotonicNs() - from >= kRetriedConnectNs)
            ++retried;
        CloseAll(fds);
    }
    session.result.burstHandshakesRetried = HandshakesRetriedSince(counters);
    WaitDescriptors(pid, session.base, false);
    session.result.burstRetried = retried;
    Progress("  %s: %d of %d back-to-back connects waited for a retry, %.0f handshakes retried",
        Name(session.target), retried, count, session.result.burstHandshakesRetried);
}

// False when the server stopped accepting: it is measured no further.
bool OpenIdle(Context& context, Session& session, int level)
{
    const pid_t pid = session.child.pid;
    RunResult& result = session.result;
    const int64_t openFrom = MonotonicNs();
    const auto counters = ReadTcpExtCounters();
    std::vector<int> fds;
    try {
        OpenPaced(context.probe, pid, session.started.port, level - session.Idle(), fds);
        WaitDescriptors(pid, session.base + level, true);
        session.idle.push_back(std::make_unique<IdleHolder>(fds));
    } catch (const AcceptStalled& stalled) {
        CloseAll(fds);
        result.acceptFailure = stalled.what();
        result.mostConnections
            = std::max(result.mostConnections, CountDescriptors(pid) - session.base);
        Progress("  %s: %s", Name(session.target), stalled.what());
        // It may be stuck on a full accept queue.
        session.idle.clear();
        return false;
    }
    result.secondsToOpen[level] = static_cast<double>(MonotonicNs() - openFrom) / kSecond;
    result.handshakesRetriedToOpen[level] = HandshakesRetriedSince(counters);
    // Notifications of the last ones may still be on their way.
    SleepNs(50'000'000);
    result.bytesPerIdle[level]
        = static_cast<double>(ResidentBytes(pid) - session.residentBefore) / level;
    result.mostConnections = level;
    Progress("  %s: %d idle connections, %.0f bytes each, opened in %.2f s, %.0f handshakes "
             "retried",
        Name(session.target), level, result.bytesPerIdle[level], result.secondsToOpen[level],
        result.handshakesRetriedToOpen[level]);
    return true;
}

void MeasureLoop(Context& context, Session& session, int level, int active)
{
    const pid_t pid = session.child.pid;
    std::vector<int> fds;
    OpenPaced(context.probe, pid, session.started.port, active, fds);
    WaitDescriptors(pid, session.base + level + active, true);
    std::vector<Connection> connections(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i)
        connections[i].fd = fds[i];
    const LoopResult loop = Measure(connections, session.started.records.get(), context.options,
        context.loop, pid, session.result.noisy);
    session.result.loops[{ level, active }] = loop;
    Progress("  %s: idle %d, active %d: %.0f words/s, p50 %.1f us, p99 %.1f us (%ld words; "
             "CPU: server %s, generator %s, other load %s)",
        Name(session.target), level, active, loop.wordsPerSecond, loop.p50Us, loop.p99Us,
        loop.words, Fixed(loop.serverCpus, 2).c_str(), Fixed(loop.generatorCpus, 2).c_str(),
        Fixed(loop.foreignCpus, 2).c_str());
    CloseAll(fds);
    WaitDescriptors(pid, session.base + level, false);
}

} // namespace

std::map<Target, RunResult> RunPortTargets(
    Context& context, const std::vector<Target>& targets, int run)
{
    const Options& options = context.options;
    std::vector<std::unique_ptr<Session>> sessions;
    for (const Target target : targets) {
        auto session = std::make_unique<Session>();
        session->target = target;
        session->started = StartPortTarget(context, target, std::to_string(run));
        session->child.pid = session->started.pid;
        sessions.push_back(std::move(session));
    }
    // Their starts to listening here came after the teardown of the run
    // before; the ones that count are taken apart (MeasureStart).
    std::vector<Session*> measured;
    for (auto& session : sessions) {
        WarmUp(context, *session);
        measured.push_back(session.get());
    }

    std::vector<int> levels;
    for (const int level : options.idle) {
        if (level > 0) {
            std::erase_if(
                measured, [&](Session* session) { return !OpenIdle(context, *session, level); });
            if (measured.empty())
                break;
        }
        levels.push_back(level);
    }
    if (measured.size() == sessions.size()) {
        // The same figure of each server one right after the other; which
        // one goes first alternates from run to run.
        if (run % 2 == 0)
            std::reverse(measured.begin(), measured.end());
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            for (Session* session : measured) {
                session->CloseIdleDownTo(*level);
                WaitDescriptors(session->child.pid, session->base + *level, false);
            }
            for (const int active : options.active) {
                for (Session* session : measured)
                    MeasureLoop(context, *session, *level, active);
            }
        }
        // Last, with no idle connections left: what the burst leaves in
        // the server's memory must not count as theirs.
        if (options.burst > 0) {
            for (Session* session : measured)
                MeasureBurst(context, *session);
        }
    }
    std::map<Target, RunResult> results;
    for (auto& session : sessions)
        results[session->target] = std::move(session->result);
    return results;
}
