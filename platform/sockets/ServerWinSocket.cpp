#include "platform/sockets/ServerWinSocket.h"

#include "platform/sockets/SocketMessages.h"
#include "platform/sockets/SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

TServerWinSocket::TServerWinSocket()
    : m_reserve([this] { ReenableAccept(); })
{
}

TServerWinSocket::~TServerWinSocket()
{
    OnClientEvent = nullptr;
    while (!m_connections.empty())
        m_connections.pop_back();
}

void TServerWinSocket::Listen(int port, int backlog)
{
    if (m_listening)
        throw ESocketError("Offener Socket kann nicht überwacht werden");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw NoNewSocketError();
    SetHandle(fd);
    try {
        // Lets a restarted server bind while old connections linger in
        // TIME_WAIT; Linux still refuses a second listener on the port.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A read takes all that is pending. A receive buffer of a fixed size,
        // which every connection takes over, bounds what one read of a peer
        // that streams without pause costs everybody else.
        const int receiveBuffer = kReceiveBufferBytes;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // An urgent byte would otherwise stop the receive before it, and
        // every word behind it would wait for ever: it is taken as one more
        // byte. Set here, it comes with every accepted connection, and
        // accepting a burst costs a call less per connection.
        setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        CheckSocketResult(
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), "bind");
        Select(FD_ACCEPT, AsyncSelect::Role::Listening);
        CheckSocketResult(::listen(fd, backlog), "listen");
    } catch (...) {
        CloseHandle();
        throw;
    }
    m_listening = true;
}

void TServerWinSocket::Close()
{
    m_listening = false;
    m_taken.clear();
    CloseHandle();
}

void TServerWinSocket::Accept()
{
    UniqueFd fd = TakeConnection();
    if (fd.Get() < 0 && (errno == EMFILE || errno == ENFILE)) {
        if (m_reserve.RefusePending(SocketHandle()))
            ReenableAccept();
        return;
    }
    // One notification per connection, also for those already taken.
    if (m_taken.empty())
        ReenableAccept();
    else
        Post(FD_ACCEPT);
    if (fd.Get() < 0)
        return;
    auto connection = std::make_unique<TServerClientWinSocket>(std::move(fd), *this);
    connection->StartNotifications();
    auto& added = *connection;
    added.m_position = m_connections.insert(m_connections.end(), std::move(connection));
    ClientEvent(TSocketEvent::seConnect, added);
    ClientEvent(TSocketEvent::seAccept, added);
}

UniqueFd TServerWinSocket::TakeConnection()
{
    // Beyond its backlog the kernel's queue drops handshakes without a word,
    // and the client tries again only a second later: so everything pending
    // comes off it at once, to be served one notification at a time.
    int error = EAGAIN;
    while (m_taken.size() < kMaxTaken) {
        UniqueFd fd(::accept4(SocketHandle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.Get() < 0) {
            error = errno;
            break;
        }
        m_taken.push_back(std::move(fd));
    }
    if (m_taken.empty()) {
        errno = error;
        return UniqueFd();
    }
    UniqueFd fd = std::move(m_taken.front());
    m_taken.pop_front();
    return fd;
}

void TServerWinSocket::ReleaseConnection(TServerClientWinSocket& connection)
{
    // Moved out first: the connection is destroyed after it has left the list.
    auto released = std::move(*connection.m_position);
    m_connections.erase(connection.m_position);
    released.reset();
    m_reserve.DescriptorFreed();
}

void TServerWinSocket::ClientEvent(TSocketEvent event, TCustomWinSocket& connection)
{
    if (OnClientEvent)
        OnClientEvent(event, &connection);
}
