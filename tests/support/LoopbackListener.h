#pragma once

#include "common/CodeWordLink.h"
#include "tests/support/TestPeer.h"

#include <QByteArray>
#include <QTest>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The server's end on 127.0.0.1:CODE_WORD_PORT. Never blocks: every wait
// keeps the Qt loop turning, since the client under test lives on it.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 5)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(CODE_WORD_PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0
            || ::listen(m_fd, backlog) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LoopbackListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool IsListening() const { return m_fd >= 0; }

    // A connected socket, or -1 when none came within the time.
    int Accept(int timeoutMs = 5000)
    {
        int peer = -1;
        (void)QTest::qWaitFor(
            [&] {
                peer = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                return peer >= 0;
            },
            timeoutMs);
        return peer;
    }

private:
    int m_fd = -1;
};

// One accepted connection, seen from the server's side.
class Peer {
public:
    explicit Peer(int fd = -1)
        : m_socket(TestPeer::Adopt(fd))
    {
    }

    bool IsOpen() const { return m_socket.IsOpen(); }
    int Handle() const { return m_socket.Handle(); }

    struct Stream {
        QByteArray bytes;
        bool endOfStream = false; // orderly: FIN, not a reset
        int error = 0;
    };

    // Everything that arrives until the client ends the connection.
    Stream ReadToEnd(int timeoutMs = 5000) const
    {
        Stream stream;
        (void)QTest::qWaitFor(
            [&] {
                char buffer[4096];
                for (int round = 0; round < 64; ++round) {
                    const ssize_t got = ::recv(Handle(), buffer, sizeof buffer, 0);
                    if (got > 0) {
                        stream.bytes.append(buffer, static_cast<qsizetype>(got));
                        continue;
                    }
                    if (got == 0)
                        stream.endOfStream = true;
                    else if (errno != EAGAIN && errno != EWOULDBLOCK)
                        stream.error = errno;
                    return got == 0 || stream.error != 0;
                }
                return false;
            },
            timeoutMs);
        return stream;
    }

    // Up to count bytes, as far as they came within the time.
    QByteArray Read(qsizetype count, int timeoutMs = 5000) const
    {
        QByteArray bytes;
        (void)QTest::qWaitFor(
            [&] {
                char buffer[4096];
                const ssize_t got = ::recv(Handle(), buffer,
                    std::min(sizeof buffer, static_cast<size_t>(count - bytes.size())), 0);
                if (got > 0)
                    bytes.append(buffer, static_cast<qsizetype>(got));
                return bytes.size() >= count || got == 0;
            },
            timeoutMs);
        return bytes;
    }

    bool Send(const QByteArray& bytes) const { return m_socket.Send(bytes); }
    // The client gets a reset instead of an orderly end.
    void Reset() { m_socket.Reset(); }
    void Close() { m_socket.Close(); }

private:
    TestPeer m_socket;
};
