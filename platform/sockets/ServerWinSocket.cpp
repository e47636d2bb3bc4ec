#include "ServerWinSocket.h"

#include "SocketMessages.h"
#include "SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TServerClientWinSocket::TServerClientWinSocket(int fd, TServerWinSocket& server)
    : TCustomWinSocket(fd)
    , m_server(server)
{
    SetConnected(true);
}

TServerClientWinSocket::~TServerClientWinSocket() = default;

void TServerClientWinSocket::StartNotifications()
{
    Select(FD_READ | FD_CONNECT | FD_CLOSE, AsyncSelect::Role::Connected);
}

void TServerClientWinSocket::Close()
{
    if (SocketHandle() < 0)
        return;
    Event(TSocketEvent::seDisconnect);
    Window().Post(kReleaseMessage);
    CloseHandle();
}

void TServerClientWinSocket::ErrorNotified(unsigned kind)
{
    // A reset connection delivers nothing more; keeping it would leak its
    // descriptor until the program ends.
    if (kind == FD_CLOSE)
        Close();
}

void TServerClientWinSocket::Release() { m_server.ReleaseConnection(*this); }

void TServerClientWinSocket::Event(TSocketEvent event) { m_server.ClientEvent(event, *this); }

TServerWinSocket::TServerWinSocket()
{
    OpenReserve();
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(kAcceptRetryMs);
    QObject::connect(&m_acceptRetry, &QTimer::timeout, [this] { ResumeAccepting(); });
}

TServerWinSocket::~TServerWinSocket()
{
    OnClientEvent = nullptr;
    while (!m_connections.empty())
        m_connections.pop_back();
    CloseTakenConnections();
    if (m_reserveFd >= 0)
        ::close(m_reserveFd);
}

void TServerWinSocket::OpenReserve() { m_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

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
    CloseTakenConnections();
    CloseHandle();
}

void TServerWinSocket::Accept()
{
    const int fd = TakeConnection();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        RefusePendingConnections();
        return;
    }
    // One notification per connection, also for those already taken.
    if (m_taken.empty())
        ReenableAccept();
    else
        Window().Post(FD_ACCEPT);
    if (fd < 0)
        return;
    auto connection = std::make_unique<TServerClientWinSocket>(fd, *this);
    connection->StartNotifications();
    auto& added = *connection;
    added.m_position = m_connections.insert(m_connections.end(), std::move(connection));
    ClientEvent(TSocketEvent::seConnect, added);
    ClientEvent(TSocketEvent::seAccept, added);
}

int TServerWinSocket::TakeConnection()
{
    // Beyond its backlog the kernel's queue drops handshakes without a word,
    // and the client tries again only a second later: so everything pending
    // comes off it at once, to be served one notification at a time.
    int error = EAGAIN;
    while (m_taken.size() < kMaxTaken) {
        const int fd = ::accept4(SocketHandle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
        m_taken.push_back(fd);
    }
    if (m_taken.empty()) {
        errno = error;
        return -1;
    }
    const int fd = m_taken.front();
    m_taken.pop_front();
    return fd;
}

void TServerWinSocket::CloseTakenConnections()
{
    for (const int fd : m_taken)
        ::close(fd);
    m_taken.clear();
}

void TServerWinSocket::RefusePendingConnections()
{
    // Out of descriptors, a pending connection keeps the listener ready for
    // ever. The reserve descriptor is spent on taking each one and closing
    // it at once: its client sees the close instead of a hang.
    if (m_reserveFd >= 0) {
        ::close(m_reserveFd);
        m_reserveFd = -1;
        for (int i = 0; i < kMaxRefusedAtOnce; ++i) {
            const int fd = ::accept4(SocketHandle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            ::close(fd);
        }
        OpenReserve();
    }
    if (m_reserveFd >= 0) {
        ReenableAccept();
        return;
    }
    // Not even the reserve: accept again once a connection goes, or after a
    // pause, so that the loop stays idle meanwhile.
    m_acceptPaused = true;
    m_acceptRetry.start();
}

void TServerWinSocket::ResumeAccepting()
{
    if (!m_acceptPaused)
        return;
    m_acceptPaused = false;
    m_acceptRetry.stop();
    if (m_reserveFd < 0)
        OpenReserve();
    ReenableAccept();
}

void TServerWinSocket::ReleaseConnection(TServerClientWinSocket& connection)
{
    // Moved out first: the connection is destroyed after it has left the list.
    auto released = std::move(*connection.m_position);
    m_connections.erase(connection.m_position);
    released.reset();
    ResumeAccepting();
}

void TServerWinSocket::ClientEvent(TSocketEvent event, TCustomWinSocket& connection)
{
    if (OnClientEvent)
        OnClientEvent(event, &connection);
}
