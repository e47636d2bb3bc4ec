/*
 * Opens the generator's loopback connections to a server under test and follows the server as it
 * takes them. OpenPaced reads the listener's accept queue through the ListenerProbe. It starts a
 * batch of non-blocking connects that fits the room left, and waits for all of them before it
 * reads the queue again. WaitDescriptors and StableDescriptors follow the server's side by polling
 * its descriptor count, and each waiting loop throws once the server has ended or its deadline
 * passes.
 */
#include "bench/loadgen/Sockets.h"

#include "bench/loadgen/Children.h"
#include "bench/loadgen/Failure.h"
#include "common/CodeWordLink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections the generator lets wait in the server's accept queue: the
// queue holds LISTEN_BACKLOG + 1, and a full one drops handshakes, which
// the client then retries only after a second.
constexpr uint32_t kQueueRoom = LISTEN_BACKLOG - 1;

// Shared by all calls to StartConnect; each connect takes the next of the 250 source addresses.
uint32_t g_sourceCounter = 0;

} // namespace

// Connects from 127.0.0.2 to 127.0.0.251 in turn, so that ten thousands of
// connections and their TIME_WAIT remains never run out of source ports.
int StartConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemFailure("socket");
    const int on = 1;
    // With port 0 in the bind below, the source port is chosen at connect instead of being
    // reserved by the bind.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    // One small word at a time must leave at once, not wait for an ACK.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000002u + g_sourceCounter++ % 250);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) < 0) {
        close(fd);
        throw SystemFailure("bind to a loopback source address");
    }
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    destination.sin_port = htons(static_cast<uint16_t>(port));
    // EINPROGRESS is the usual answer of a non-blocking connect; WaitConnected reads the outcome
    // later.
    if (connect(fd, reinterpret_cast<sockaddr*>(&destination), sizeof destination) < 0
        && errno != EINPROGRESS) {
        close(fd);
        throw SystemFailure("connect to 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

void WaitConnected(const std::vector<int>& fds, std::size_t from, int64_t timeoutNs)
{
    const int64_t deadline = MonotonicNs() + timeoutNs;
    for (std::size_t i = from; i < fds.size(); ++i) {
        pollfd entry { fds[i], POLLOUT, 0 };
        for (;;) {
            const int64_t left = deadline - MonotonicNs();
            if (left <= 0)
                throw Failure("a connection did not complete in time");
            // The +1 ms keeps a remainder under a millisecond from becoming a zero timeout: with
            // 1.5 ms left, poll waits 2 ms.
            const int ready = poll(&entry, 1, static_cast<int>(left / 1'000'000) + 1);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                throw SystemFailure("poll");
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writable only means the handshake ended; SO_ERROR tells a failed connect from a
        // completed one.
        getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            errno = error;
            throw SystemFailure("connect");
        }
    }
}

void CloseAll(std::vector<int>& fds, std::size_t keep)
{
    // Closes from the back, so the first keep descriptors stay open; keep at or above the size
    // closes nothing.
    while (fds.size() > keep) {
        close(fds.back());
        fds.pop_back();
    }
}

void OpenPaced(ListenerProbe& probe, pid_t pid, int port, int count, std::vector<int>& fds)
{
    const std::size_t target = fds.size() + static_cast<std::size_t>(count);
    int64_t lastProgress = MonotonicNs();
    while (fds.size() < target) {
        const auto listeners = probe.Listeners();
        const auto it = listeners.find(port);
        if (it == listeners.end())
            throw Failure("nothing listens on port " + std::to_string(port) + " any more");
        const uint32_t queued = it->second.acceptQueue;
        if (queued >= kQueueRoom) {
            if (!ChildAlive(pid))
                throw Failure("the server ended");
            // lastProgress moves only after a whole batch completes, so these 10 s are spent
            // waiting on a full queue.
            if (MonotonicNs() - lastProgress > 10 * kSecond)
                throw AcceptStalled("the server stopped accepting at " + std::to_string(fds.size())
                    + " connections of the generator (accept queue full for 10 s)");
            SleepNs(20'000);
            continue;
        }
        // Fills only the room left: with room for 6 and 4 queued, 2 connects start, or fewer if
        // fewer remain to be opened.
        const std::size_t batch = std::min<std::size_t>(kQueueRoom - queued, target - fds.size());
        const std::size_t from = fds.size();
        for (std::size_t i = 0; i < batch; ++i)
            fds.push_back(StartConnect(port));
        // Waiting for the handshakes before probing again lets the next read of the queue include
        // this batch.
        WaitConnected(fds, from, 10 * kSecond);
        lastProgress = MonotonicNs();
    }
}

void WaitDescriptors(pid_t pid, int wanted, bool atLeast, int64_t timeoutNs)
{
    const int64_t deadline = MonotonicNs() + timeoutNs;
    for (;;) {
        const int count = CountDescriptors(pid);
        if (count < 0 || !ChildAlive(pid))
            throw Failure("the server ended");
        // atLeast chooses the direction: rising while connections open, falling while they close.
        if (atLeast ? count >= wanted : count <= wanted)
            return;
        if (MonotonicNs() > deadline) {
            throw AcceptStalled("the server holds " + std::to_string(count) + " descriptors, "
                + (atLeast ? "expected at least " : "expected at most ") + std::to_string(wanted));
        }
        SleepNs(2'000'000);
    }
}

int StableDescriptors(pid_t pid)
{
    const int64_t deadline = MonotonicNs() + 5 * kSecond;
    int count = CountDescriptors(pid);
    int64_t since = MonotonicNs();
    // Returns only after 100 ms without change, sampling every 10 ms; a change restarts the
    // window, so a count that changed at 30 ms is returned at about 130 ms.
    while (MonotonicNs() - since < 100'000'000) {
        if (!ChildAlive(pid))
            throw Failure("the server ended");
        if (MonotonicNs() > deadline)
            throw Failure("the server's descriptors do not settle");
        SleepNs(10'000'000);
        const int now = CountDescriptors(pid);
        if (now != count) {
            count = now;
            since = MonotonicNs();
        }
    }
    return count;
}
