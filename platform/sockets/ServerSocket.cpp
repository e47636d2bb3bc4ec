/*
 * Listener component: keeps the port, refuses to change it while listening, turns Active into
 * listening or closing, and forwards only read events of connections to OnClientRead.
 */
#include "platform/sockets/ServerSocket.h"

#include "common/CodeWordLink.h"
#include "platform/sockets/SystemError.h"

TServerSocket::TServerSocket(QObject* owner)
    : QObject(owner)
    , m_socket(std::make_unique<TServerWinSocket>())
{
    m_socket->OnClientEvent = [this](TSocketEvent event, TCustomWinSocket* connection) {
        if (event == TSocketEvent::seRead && OnClientRead)
            OnClientRead(m_socket.get(), connection);
    };
}

TServerSocket::~TServerSocket() = default;

void TServerSocket::SetPort(int port)
{
    if (port == m_port)
        return;
    if (Active())
        throw SocketActiveError();
    m_port = port;
}

void TServerSocket::SetActive(bool active)
{
    // Active means a listening socket exists, so opening twice or closing while closed does
    // nothing.
    if (active == Active())
        return;
    if (active)
        m_socket->Listen(m_port, LISTEN_BACKLOG);
    else
        m_socket->Close();
}
