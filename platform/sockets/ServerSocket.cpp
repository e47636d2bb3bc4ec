#include "ServerSocket.h"

#include "SystemError.h"
#include "common/CodeWordLink.h"

TServerSocket::TServerSocket(QObject* owner)
    : QObject(owner)
    , m_socket(std::make_unique<TServerWinSocket>())
{
    m_socket->OnClientEvent = [this](TSocketEvent event, TCustomWinSocket* connection) {
        ClientEvent(event, connection);
    };
    m_socket->OnClientError = [this](TErrorEvent event, TCustomWinSocket* connection, int& code) {
        if (OnClientError)
            OnClientError(m_socket.get(), connection, event, code);
    };
    m_socket->OnListenEvent = [this](TSocketEvent) {
        if (OnListen)
            OnListen();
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
    if (active == Active())
        return;
    if (active)
        m_socket->Listen(m_port, LISTEN_BACKLOG);
    else
        m_socket->Close();
}

void TServerSocket::ClientEvent(TSocketEvent event, TCustomWinSocket* connection)
{
    const TSocketNotifyEvent* handler = nullptr;
    switch (event) {
    case TSocketEvent::seConnect:
        handler = &OnClientConnect;
        break;
    case TSocketEvent::seAccept:
        handler = &OnAccept;
        break;
    case TSocketEvent::seDisconnect:
        handler = &OnClientDisconnect;
        break;
    case TSocketEvent::seRead:
        handler = &OnClientRead;
        break;
    case TSocketEvent::seWrite:
        handler = &OnClientWrite;
        break;
    default:
        return;
    }
    if (*handler)
        (*handler)(m_socket.get(), connection);
}
