#include "ClosedLoop.h"
#include "common/PortAddress.h"

#include "Failure.h"
#include "Probes.h"
#include "Progress.h"
#include "Stats.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


void SendNext(Connection& connection, std::size_t index)
{
    ++connection.sent;
    connection.expected = kWordBase + static_cast<int32_t>(index) * kWordStride
        + static_cast<int32_t>(connection.sent % kWordStride);
    const auto end = std::to_chars(
        connection.text, connection.text + sizeof connection.text, connection.expected);
    connection.textLength = static_cast<int>(end.ptr - connection.text);
    connection.arrived.clear();
    connection.inFlight = true;
    connection.sentNs = MonotonicNs();
    const ssize_t sent = send(connection.fd, connection.text,
        static_cast<size_t>(connection.textLength), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != connection.textLength)
        throw SystemFailure("send of a code word");
}

} // namespace

LoopResult ClosedLoop(std::vector<Connection>& connections, RecordReader* records,
    const LoopParameters& parameters, pid_t server)
{
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0)
        throw SystemFailure("epoll_create1");
    struct EpollCloser {
        int fd;
        ~EpollCloser() { close(fd); }
    } closer { epoll };
    constexpr uint64_t kRecordsTag = ~uint64_t { 0 };
    constexpr uint64_t kPeerTag = uint64_t { 1 } << 32;
    auto add = [&](int fd, uint32_t events, uint64_t tag) {
        epoll_event event {};
        event.events = events;
        event.data.u64 = tag;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) < 0)
            throw SystemFailure("epoll_ctl");
    };
    if (records)
        add(records->Fd(), EPOLLIN, kRecordsTag);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // The servers never send: anything here is the end of the connection.
        add(connections[i].fd, EPOLLRDHUP, kPeerTag | i);
        if (connections[i].device >= 0)
            add(connections[i].device, EPOLLIN, i);
    }

    std::vector<int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(std::min<long>(parameters.maxWords, 4'000'000))
        + connections.size());
    const int64_t start = MonotonicNs();
    const int64_t measureFrom = start + parameters.warmupNs;
    const int64_t measureUntil = measureFrom + parameters.measureNs;
    long measured = 0;
    long outstanding = 0;
    bool stopping = false;
    int64_t stoppedAt = 0;
    std::optional<CpuSample> cpuFrom;
    CpuSample cpuTo;
    int64_t lastProgress = start;
    int64_t now = start;

    for (std::size_t i = 0; i < connections.size(); ++i) {
        SendNext(connections[i], i);
        ++outstanding;
    }
    auto complete = [&](std::size_t index, int64_t portNs) {
        Connection& connection = connections[index];
        connection.inFlight = false;
        --outstanding;
        if (records && connection.sentNs >= measureFrom)
            latencies.push_back(portNs - connection.sentNs);
        if (now >= measureFrom && !stopping)
            ++measured;
        if (!stopping) {
            SendNext(connection, index);
            ++outstanding;
        }
        lastProgress = now;
    };
    auto onRecord = [&](const PortRecord& record) {
        const int64_t index = (int64_t { record.value } - kWordBase) / kWordStride;
        if (record.address != LPT_DATA_PORT || record.value < kWordBase
            || index >= static_cast<int64_t>(connections.size())
            || !connections[static_cast<std::size_t>(index)].inFlight
            || connections[static_cast<std::size_t>(index)].expected != record.value) {
            throw Failure("unexpected PortOut(" + std::to_string(record.address) + ", "
                + std::to_string(record.value) + ")");
        }
        complete(static_cast<std::size_t>(index), record.monotonicNs);
    };

    epoll_event events[512];
    for (;;) {
        const int count = epoll_wait(epoll, events, 512, 5);
        if (count < 0 && errno != EINTR)
            throw SystemFailure("epoll_wait");
        now = MonotonicNs();
        if (!cpuFrom && now >= measureFrom)
            cpuFrom = SampleCpu(server, parameters.setting);
        for (int e = 0; e < count; ++e) {
            const uint64_t tag = events[e].data.u64;
            if (tag == kRecordsTag) {
                if (!records->Drain(onRecord))
                    throw Failure("the server closed its port record stream (did it end?)");
            } else if (tag & kPeerTag) {
                throw Failure("the server closed connection " + std::to_string(tag & 0xFFFFFFFF));
            } else {
                Connection& connection = connections[tag];
                char chunk[256];
                const ssize_t length = read(connection.device, chunk, sizeof chunk);
                if (length <= 0) {
                    if (length < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    throw SystemFailure("reading a pseudo-terminal");
                }
                connection.arrived.append(chunk, static_cast<std::size_t>(length));
                if (!connection.inFlight
                    || connection.arrived.size() > static_cast<std::size_t>(connection.textLength)
                    || std::string_view(connection.text, connection.arrived.size())
                        != connection.arrived)
                    throw Failure("unexpected bytes on a pseudo-terminal: " + connection.arrived);
                if (connection.arrived.size() == static_cast<std::size_t>(connection.textLength))
                    complete(tag, now);
            }
        }
        if (!stopping && (now >= measureUntil || measured >= parameters.maxWords)) {
            stopping = true;
            stoppedAt = now;
            cpuTo = SampleCpu(server, parameters.setting);
        }
        if (stopping && outstanding == 0)
            break;
        if (now - lastProgress > 10 * kSecond)
            throw Failure(std::to_string(outstanding) + " code words did not arrive within 10 s");
    }

    LoopResult result;
    result.words = measured;
    if (cpuFrom)
        result.foreignCpus = ForeignCpus(*cpuFrom, cpuTo);
    result.wordsPerSecond
        = static_cast<double>(measured) / (static_cast<double>(stoppedAt - measureFrom) / kSecond);
    if (records) {
        result.p50Us = Percentile(latencies, 0.50) / 1000.0;
        result.p99Us = Percentile(latencies, 0.99) / 1000.0;
    }
    return result;
}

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
