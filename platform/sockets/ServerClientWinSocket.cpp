/*
 * One accepted connection: it starts connected, watches reads and closes once StartNotifications
 * runs, and hands its events and its release to the listening socket object.
 */
#include "platform/sockets/ServerClientWinSocket.h"

#include "platform/sockets/ServerWinSocket.h"
#include "platform/sockets/SocketMessages.h"

TServerClientWinSocket::TServerClientWinSocket(UniqueFd fd, TServerWinSocket& server)
    : TCustomWinSocket(std::move(fd))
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
    // Returns on a second call, so the disconnect event and the release request happen once per
    // connection.
    if (SocketHandle() < 0)
        return;
    Event(TSocketEvent::seDisconnect);
    // Posted rather than called, since releasing frees this object; CloseHandle keeps the window,
    // so the message still arrives.
    Post(kReleaseMessage);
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
