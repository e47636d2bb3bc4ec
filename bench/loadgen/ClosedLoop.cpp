/*
 * Drives a closed-loop load. Each connection has one code word in flight, and its next word is
 * sent only once the previous one has arrived, either as a port record from the server or as bytes
 * on the connection's pseudo-terminal. ClosedLoop sends the first word on every connection, then
 * runs RunShare on several threads. Each thread waits on its share of the connections and on the
 * shared record stream, and a Loop holds the counters, times, CPU samples and first failure they
 * share. The first thread past the warm-up samples CPU, the first past the deadline or word cap
 * sets stopping, and every thread ends once the outstanding words have arrived. Measure repeats
 * the whole loop to find a quiet take.
 */
#include "bench/loadgen/ClosedLoop.h"
#include "common/PortAddress.h"

#include "bench/loadgen/Failure.h"
#include "bench/loadgen/Probes.h"
#include "bench/loadgen/Progress.h"
#include "bench/loadgen/Stats.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The counter rises before the word is built, so the first word ends in 1. For index 3 and sent 2
// this gives 10,000,000 + 300,000 + 2 = 10,300,002.
void SendNext(Connection& connection, std::size_t index)
{
    ++connection.sent;
    connection.expected = kWordBase + static_cast<int32_t>(index) * kWordStride
        + static_cast<int32_t>(connection.sent % kWordStride);
    const auto end = std::to_chars(
        connection.text, connection.text + sizeof connection.text, connection.expected);
    connection.textLength = static_cast<int>(end.ptr - connection.text);
    // arrived collects the pseudo-terminal bytes for this word only.
    connection.arrived.clear();
    connection.sentNs = MonotonicNs();
    // Before the send: its record may reach another thread at once.
    connection.inFlight.store(true, std::memory_order_release);
    const ssize_t sent = send(connection.fd, connection.text,
        static_cast<size_t>(connection.textLength), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial send or EAGAIN counts as a failure. MSG_NOSIGNAL turns a closed peer into an error
    // instead of SIGPIPE.
    if (sent != connection.textLength)
        throw SystemFailure("send of a code word");
}

// There are three kinds of epoll tag. Records use all bits set, a peer uses bit 32 plus its index,
// and a device uses the bare index, so they cannot clash while indices stay below 2^32.
constexpr uint64_t kRecordsTag = ~uint64_t { 0 };
constexpr uint64_t kPeerTag = uint64_t { 1 } << 32;

// What the threads of one closed loop share.
struct Loop {
    Loop(std::vector<Connection>& connections, RecordReader* records,
        const LoopParameters& parameters, pid_t server)
        : connections(connections)
        , records(records)
        , parameters(parameters)
        , server(server)
    {
    }

    std::vector<Connection>& connections;
    RecordReader* records;
    const LoopParameters& parameters;
    pid_t server;
    // measureFrom and measureUntil are set before any thread starts and are only read afterwards.
    int64_t measureFrom = 0;
    int64_t measureUntil = 0;
    // measured counts completions inside the window. outstanding counts the words still expected
    // once stopping is set.
    std::atomic<long> measured { 0 };
    std::atomic<long> outstanding { 0 };
    std::atomic<bool> stopping { false };
    // Lets exactly one thread take the starting CPU sample.
    std::atomic<bool> cpuFromTaken { false };
    std::atomic<bool> failed { false };
    // The time of the latest completion, checked against the 10 s stall limit.
    std::atomic<int64_t> lastProgress { 0 };

    std::mutex mutex;
    // Guarded by mutex.
    std::optional<CpuSample> cpuFrom;
    CpuSample cpuTo;
    int64_t stoppedAt = 0;
    std::vector<int64_t> latencies;
    std::exception_ptr failure;
};

// One thread's part: its share of the connections' devices and peers, and
// whatever records it is woken for.
void RunShare(Loop& loop, int share, int shares)
{
    // Each thread has its own epoll instance. closer closes it on every exit, including a throw.
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0)
        throw SystemFailure("epoll_create1");
    struct EpollCloser {
        int fd;
        ~EpollCloser() { close(fd); }
    } closer { epoll };
    auto add = [&](int fd, uint32_t events, uint64_t tag) {
        epoll_event event {};
        event.events = events;
        event.data.u64 = tag;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) < 0)
            throw SystemFailure("epoll_ctl");
    };
    std::vector<Connection>& connections = loop.connections;
    RecordReader* const records = loop.records;
    // One thread woken per batch of records, not all of them.
    if (records)
        add(records->Fd(), EPOLLIN | (shares > 1 ? EPOLLEXCLUSIVE : 0u), kRecordsTag);
    for (std::size_t i = static_cast<std::size_t>(share); i < connections.size();
         i += static_cast<std::size_t>(shares)) {
        // The servers never send: anything here is the end of the connection.
        add(connections[i].fd, EPOLLRDHUP, kPeerTag | i);
        if (connections[i].device >= 0)
            add(connections[i].device, EPOLLIN, i);
    }

    std::vector<int64_t> latencies;
    // Reserves this thread's part of at most 4,000,000 words plus one per connection. With
    // maxWords 1,000,000, 4 threads and 100 connections this is 250,100.
    latencies.reserve(
        static_cast<std::size_t>(std::min<long>(loop.parameters.maxWords, 4'000'000) / shares)
        + connections.size());
    int64_t now = MonotonicNs();
    // Latencies are kept only with records and only for words sent after the warm-up. After
    // stopping, a completion sends nothing and lowers outstanding, so outstanding reaches zero
    // once every connection's last word has arrived.
    auto complete = [&](std::size_t index, int64_t portNs) {
        Connection& connection = connections[index];
        connection.inFlight.store(false, std::memory_order_relaxed);
        if (records && connection.sentNs >= loop.measureFrom)
            latencies.push_back(portNs - connection.sentNs);
        const bool stopping = loop.stopping.load(std::memory_order_relaxed);
        if (now >= loop.measureFrom && !stopping)
            loop.measured.fetch_add(1, std::memory_order_relaxed);
        if (stopping)
            loop.outstanding.fetch_sub(1);
        else
            SendNext(connection, index);
        loop.lastProgress.store(now, std::memory_order_relaxed);
    };
    auto onRecord = [&](const PortRecord& record) {
        // For the value 10,300,002 this gives (10,300,002 - 10,000,000) / 100,000 = 3.
        const int64_t index = (int64_t { record.value } - kWordBase) / kWordStride;
        // Refuses another port, a value outside the range or a connection with nothing in flight.
        // It also refuses a value that differs from the word sent, which catches duplicates too,
        // because completion clears inFlight. The acquire pairs with the release in SendNext, so
        // expected and sentNs are seen as written.
        if (record.address != LPT_DATA_PORT || record.value < kWordBase
            || index >= static_cast<int64_t>(connections.size())
            || !connections[static_cast<std::size_t>(index)].inFlight.load(
                std::memory_order_acquire)
            || connections[static_cast<std::size_t>(index)].expected != record.value) {
            throw Failure("unexpected PortOut(" + std::to_string(record.address) + ", "
                + std::to_string(record.value) + ")");
        }
        complete(static_cast<std::size_t>(index), record.monotonicNs);
    };

    std::vector<PortRecord> taken;
    taken.reserve(4096);
    epoll_event events[512];
    for (;;) {
        // The 5 ms timeout lets the deadline and stall checks run when no event comes.
        const int count = epoll_wait(epoll, events, 512, 5);
        if (count < 0 && errno != EINTR)
            throw SystemFailure("epoll_wait");
        now = MonotonicNs();
        // The relaxed load spares an exchange on each turn, and the exchange lets a single thread
        // take the sample.
        if (now >= loop.measureFrom && !loop.cpuFromTaken.load(std::memory_order_relaxed)
            && !loop.cpuFromTaken.exchange(true)) {
            const CpuSample sample = SampleCpu(loop.server, loop.parameters.setting);
            const std::lock_guard lock(loop.mutex);
            loop.cpuFrom = sample;
        }
        for (int e = 0; e < count; ++e) {
            const uint64_t tag = events[e].data.u64;
            if (tag == kRecordsTag) {
                taken.clear();
                if (!records->Take(taken))
                    throw Failure("the server closed its port record stream (did it end?)");
                for (const PortRecord& record : taken)
                    onRecord(record);
            } else if (tag & kPeerTag) {
                throw Failure("the server closed connection " + std::to_string(tag & 0xFFFFFFFF));
            } else {
                Connection& connection = connections[tag];
                char chunk[256];
                // A read that finds no data yet, or is interrupted, just skips this event.
                const ssize_t length = read(connection.device, chunk, sizeof chunk);
                if (length <= 0) {
                    if (length < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    throw SystemFailure("reading a pseudo-terminal");
                }
                connection.arrived.append(chunk, static_cast<std::size_t>(length));
                // The bytes so far must be a prefix of the word sent. "10300" after "10300002"
                // waits for more, and anything else fails.
                if (!connection.inFlight.load(std::memory_order_relaxed)
                    || connection.arrived.size() > static_cast<std::size_t>(connection.textLength)
                    || std::string_view(connection.text, connection.arrived.size())
                        != connection.arrived)
                    throw Failure("unexpected bytes on a pseudo-terminal: " + connection.arrived);
                if (connection.arrived.size() == static_cast<std::size_t>(connection.textLength))
                    complete(tag, now);
            }
        }
        // The loop stops at measureUntil or at maxWords measured words. The exchange lets one
        // thread record stoppedAt and the closing CPU sample.
        if (!loop.stopping.load(std::memory_order_relaxed)
            && (now >= loop.measureUntil
                || loop.measured.load(std::memory_order_relaxed) >= loop.parameters.maxWords)
            && !loop.stopping.exchange(true)) {
            const CpuSample sample = SampleCpu(loop.server, loop.parameters.setting);
            const std::lock_guard lock(loop.mutex);
            loop.stoppedAt = now;
            loop.cpuTo = sample;
        }
        // outstanding is shared, so a thread leaves only once the words of all threads have
        // arrived.
        if (loop.stopping.load() && loop.outstanding.load() == 0)
            break;
        // Another thread has failed, and its exception is reported by ClosedLoop.
        if (loop.failed.load(std::memory_order_relaxed))
            break;
        // Ten seconds with no completion by any thread counts as a stall.
        if (now - loop.lastProgress.load(std::memory_order_relaxed) > 10 * kSecond)
            throw Failure(
                std::to_string(loop.outstanding.load()) + " code words did not arrive within 10 s");
    }
    const std::lock_guard lock(loop.mutex);
    loop.latencies.insert(loop.latencies.end(), latencies.begin(), latencies.end());
}

// Keeps only the first exception and sets failed, so the other threads leave within one 5 ms turn.
void RunShareCatching(Loop& loop, int share, int shares) noexcept
{
    try {
        RunShare(loop, share, shares);
    } catch (...) {
        const std::lock_guard lock(loop.mutex);
        if (!loop.failure)
            loop.failure = std::current_exception();
        loop.failed = true;
    }
}

} // namespace

LoopResult ClosedLoop(std::vector<Connection>& connections, RecordReader* records,
    const LoopParameters& parameters, pid_t server)
{
    Loop loop(connections, records, parameters, server);
    const int64_t start = MonotonicNs();
    loop.measureFrom = start + parameters.warmupNs;
    loop.measureUntil = loop.measureFrom + parameters.measureNs;
    loop.lastProgress = start;
    // A thread without connections would only wait on the records.
    const int shares = std::clamp(parameters.threads, 1, static_cast<int>(connections.size()));
    loop.outstanding = static_cast<long>(connections.size());
    // One word per connection is in flight before any thread runs, which matches outstanding.
    for (std::size_t i = 0; i < connections.size(); ++i)
        SendNext(connections[i], i);
    {
        // The jthreads join at the end of this block, before failure is checked.
        std::vector<std::jthread> others;
        for (int share = 1; share < shares; ++share)
            others.emplace_back([&loop, share, shares] { RunShareCatching(loop, share, shares); });
        RunShareCatching(loop, 0, shares);
    }
    if (loop.failure)
        std::rethrow_exception(loop.failure);

    LoopResult result;
    result.words = loop.measured;
    // Without a starting sample the CPU figures stay NaN.
    if (loop.cpuFrom) {
        result.foreignCpus = ForeignCpus(*loop.cpuFrom, loop.cpuTo);
        result.generatorCpus = Cpus(*loop.cpuFrom, loop.cpuTo, &CpuSample::generatorTicks);
        result.serverCpus = Cpus(*loop.cpuFrom, loop.cpuTo, &CpuSample::serverTicks);
    }
    // The rate uses the time from measureFrom to stoppedAt. For example, 500,000 words over 2.5 s
    // give 200,000 per second.
    result.wordsPerSecond = static_cast<double>(result.words)
        / (static_cast<double>(loop.stoppedAt - loop.measureFrom) / kSecond);
    if (records) {
        result.p50Us = Percentile(loop.latencies, 0.50) / 1000.0;
        result.p99Us = Percentile(loop.latencies, 0.99) / 1000.0;
    }
    return result;
}

// Keeps the take with the least foreign CPU, since a NaN never compares lower. It returns early on
// a NaN or a quiet take, and counts a noisy one only after every attempt was busy.
LoopResult Measure(std::vector<Connection>& connections, RecordReader* records,
    const Options& options, const LoopParameters& parameters, pid_t server, int& noisy)
{
    LoopResult best;
    for (int attempt = 1; attempt <= options.attempts; ++attempt) {
        const LoopResult loop = ClosedLoop(connections, records, parameters, server);
        if (attempt == 1 || loop.foreignCpus < best.foreignCpus)
            best = loop;
        if (std::isnan(loop.foreignCpus) || loop.foreignCpus <= options.maxForeignCpus)
            return best;
        if (attempt < options.attempts)
            Progress("  other work took %.2f CPU meanwhile: measuring again", loop.foreignCpus);
    }
    ++noisy;
    return best;
}
