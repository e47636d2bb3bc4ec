// The least server that does Server's job, for the benchmark's baseline:
// accept, count the pending bytes, receive them with one call, convert, and
// call PortOut. No GUI, no layers: one epoll loop.
//
// Usage: lpt_baseline [port]   (listens on 127.0.0.1)

#include "common/CodeWordLink.h"
#include "common/PortAddress.h"
#include "io/PortOut.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Decimal with sign, or hexadecimal after "$", "x" or "0x", 32 bits,
// after leading blanks: the same words the Server takes.
std::optional<int32_t> Convert(std::string_view text)
{
    // Only blanks at the front are skipped. A trailing blank fails the end check below, because
    // from_chars stops there.
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    // "$1F", "x1F" and "0x1F" all become base 16 once the prefix is removed.
    int base = 10;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        text.remove_prefix(1);
        base = 16;
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    // Hexadecimal takes no sign, and a lone prefix such as "0x" converts to nothing.
    if (text.empty() || (base == 16 && (text[0] == '-' || text[0] == '+')))
        return std::nullopt;
    // The value is read unsigned and cast, so all 32 bits can be used: "$FFFFFFFF" gives -1, while
    // "$100000000" overflows and fails.
    if (base == 16) {
        uint32_t value = 0;
        const auto [end, error]
            = std::from_chars(text.data(), text.data() + text.size(), value, 16);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return static_cast<int32_t>(value);
    }
    // from_chars takes no '+', so it is removed here. "+-5" is refused so that it does not read as
    // -5.
    if (text[0] == '+') {
        text.remove_prefix(1);
        if (text.empty() || text[0] == '-')
            return std::nullopt;
    }
    // "-2147483648" converts, while "2147483648" is out of range and fails.
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The soft limit is raised to the hard one so that many connections can be open. If a call fails,
// the limit stays as it was.
void RaiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Prints the errno text of the call that just failed and exits with status 1.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "lpt_baseline: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// FIONREAD gives the number of waiting bytes, and the shared buffer is sized to it so that one
// recv takes them all. Words that arrive together are converted as one text, and each recv is
// converted alone.
void Serve(int fd, std::string& buffer)
{
    int pending = 0;
    // A readable socket with nothing pending means the peer closed it. Closing the descriptor
    // takes it out of the epoll set.
    if (ioctl(fd, FIONREAD, &pending) < 0 || pending <= 0) {
        // Readable with nothing pending: end of stream or an error.
        close(fd);
        return;
    }
    buffer.resize(static_cast<size_t>(pending));
    const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    if (received <= 0) {
        close(fd);
        return;
    }
    const std::string_view text(buffer.data(), static_cast<size_t>(received));
    const auto value = Convert(text);
    // Text that is not a number is reported, and the connection stays open.
    if (!value) {
        std::fprintf(stderr, "lpt_baseline: '%.*s' is not a number\n",
            static_cast<int>(text.size()), text.data());
        return;
    }
    try {
        // A PortOut failure is reported for this word only, and the loop goes on.
        PortOut(LPT_DATA_PORT, *value);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lpt_baseline: PortOut: %s\n", e.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number.
    const int port = argc > 1 ? std::atoi(argv[1]) : CODE_WORD_PORT;
    RaiseDescriptorLimit();

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        Fail("socket");
    const int on = 1;
    // Lets a restarted server bind while old connections linger. The result is ignored.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        Fail("bind");
    if (listen(listener, LISTEN_BACKLOG) < 0)
        Fail("listen");

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0)
        Fail("epoll_create1");
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = listener;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event) < 0)
        Fail("epoll_ctl");

    std::string buffer;
    // At most 256 ready descriptors are taken per wait, and the rest wait for the next turn.
    epoll_event events[256];
    for (;;) {
        const int count = epoll_wait(epoll, events, 256, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            Fail("epoll_wait");
        }
        for (int i = 0; i < count; ++i) {
            // The descriptor stored in the event tells the listener apart from the connections.
            const int fd = events[i].data.fd;
            if (fd != listener) {
                Serve(fd, buffer);
                continue;
            }
            // Accepts until accept4 fails, which on this non-blocking listener ends the loop once
            // the backlog is empty. The level-triggered registration wakes the loop again for
            // anything left.
            for (;;) {
                const int connection
                    = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (connection < 0)
                    break;
                epoll_event added {};
                added.events = EPOLLIN;
                added.data.fd = connection;
                // A connection that cannot be watched is closed at once.
                if (epoll_ctl(epoll, EPOLL_CTL_ADD, connection, &added) < 0)
                    close(connection);
            }
        }
    }
}
