#pragma once

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A plain blocking TCP client or listener on loopback, standing for the
// program on the other side of the link.
class TestPeer {
public:
    static TestPeer Connect(int port)
    {
        TestPeer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = Loopback(port);
        if (::connect(peer.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
            peer.Close();
        return peer;
    }

    static TestPeer Listen(int port)
    {
        TestPeer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        setsockopt(peer.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = Loopback(port);
        if (::bind(peer.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0
            || ::listen(peer.m_fd, 5) < 0)
            peer.Close();
        return peer;
    }

    // Takes over a socket that is already connected.
    static TestPeer Adopt(int fd) { return TestPeer(fd); }

    TestPeer(TestPeer&& other) noexcept
        : m_fd(other.m_fd)
    {
        other.m_fd = -1;
    }
    TestPeer& operator=(TestPeer&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~TestPeer() { Close(); }

    bool IsOpen() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }

    bool Send(const QByteArray& bytes) const
    {
        return ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL)
            == bytes.size();
    }

    // Waits up to timeoutMs for the connection to end; true on an orderly end of stream.
    bool ReadsEndOfStream(int timeoutMs = 3000) const
    {
        pollfd watched { m_fd, POLLIN, 0 };
        if (::poll(&watched, 1, timeoutMs) != 1)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) == 0;
    }

    // The other side sees a reset instead of an orderly close.
    void Reset()
    {
        const linger abort { 1, 0 };
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        Close();
    }

    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    explicit TestPeer(int fd)
        : m_fd(fd)
    {
    }

    static sockaddr_in Loopback(int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int m_fd = -1;
};
