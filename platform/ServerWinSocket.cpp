/*
 * Runs a listening TCP server on the socket layer. Listen opens a non-blocking socket on all IPv4
 * addresses. Accept wraps each connection in a TServerClientWinSocket kept in m_connections, which
 * reports events and errors through the server's callbacks. A connection's Close posts a release
 * message, and its Release has the server drop it from the list, destroying it.
 */
#include "ServerWinSocket.h"

#include "SocketLayer.h"
#include "SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

TServerClientWinSocket::TServerClientWinSocket(int fd, TServerWinSocket& server)
    : TCustomWinSocket(fd)
    , m_server(server)
{
    SetConnected(true);
}

TServerClientWinSocket::~TServerClientWinSocket() = default;

void TServerClientWinSocket::StartNotifications()
{
    Select(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE, AsyncSelect::Role::Connected);
}

void TServerClientWinSocket::Close()
{
    // A second Close finds the handle gone and neither reports nor posts again.
    if (SocketHandle() < 0)
        return;
    Event(TSocketEvent::seDisconnect);
    // Posted rather than released here, so the connection outlives the call that closed it.
    Window().Post(kReleaseMessage);
    CloseHandle();
}

void TServerClientWinSocket::Release()
{
    m_server.ReleaseConnection(*this);
}

void TServerClientWinSocket::Event(TSocketEvent event)
{
    m_server.ClientEvent(event, *this);
}

void TServerClientWinSocket::Error(TErrorEvent event, int& code)
{
    m_server.ClientError(event, *this, code);
}

TServerWinSocket::TServerWinSocket() = default;

TServerWinSocket::~TServerWinSocket()
{
    // Cleared first so connections destroyed below reach no user handler.
    OnClientEvent = nullptr;
    OnClientError = nullptr;
    OnListenEvent = nullptr;
    while (!m_connections.empty())
        m_connections.pop_back();
}

void TServerWinSocket::Listen(int port, int backlog)
{
    if (m_listening)
        throw ESocketError("Offener Socket kann nicht überwacht werden");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError("Es kann kein neuer Socket erzeugt werden");
    // Set before any step that can throw, so the catch below can close it.
    SetHandle(fd);
    try {
        // Lets a restarted server bind while old connections linger in
        // TIME_WAIT; Linux still refuses a second listener on the port.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        CheckSocketResult(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), "bind");
        Select(FD_ACCEPT, AsyncSelect::Role::Listening);
        // Runs after Select but before listen(), while the socket is bound and not yet listening.
        if (OnListenEvent)
            OnListenEvent(TSocketEvent::seListen);
        CheckSocketResult(::listen(fd, backlog), "listen");
    } catch (...) {
        CloseHandle();
        throw;
    }
    // Reached only when every step succeeded; on failure the socket is closed and the error passes
    // on.
    m_listening = true;
}

void TServerWinSocket::Close()
{
    m_listening = false;
    CloseHandle();
}

void TServerWinSocket::Accept()
{
    const int fd = ::accept4(SocketHandle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Called before checking fd, so a failed accept reaches it too.
    ReenableAccept();
    if (fd < 0)
        return;
    auto connection = std::make_unique<TServerClientWinSocket>(fd, *this);
    connection->StartNotifications();
    auto& added = *connection;
    // The connection keeps its own list position so ReleaseConnection erases it without a search.
    added.m_position = m_connections.insert(m_connections.end(), std::move(connection));
    ClientEvent(TSocketEvent::seConnect, added);
    ClientEvent(TSocketEvent::seAccept, added);
}

void TServerWinSocket::ReleaseConnection(TServerClientWinSocket& connection)
{
    // Moved out first: the connection is destroyed after it has left the list.
    auto released = std::move(*connection.m_position);
    // released keeps the connection alive until return; the calling Release belongs to this
    // connection and must not touch its object afterwards.
    m_connections.erase(connection.m_position);
}

void TServerWinSocket::ClientEvent(TSocketEvent event, TCustomWinSocket& connection)
{
    if (OnClientEvent)
        OnClientEvent(event, &connection);
}

void TServerWinSocket::ClientError(TErrorEvent event, TCustomWinSocket& connection, int& code)
{
    if (OnClientError)
        OnClientError(event, &connection, code);
}
