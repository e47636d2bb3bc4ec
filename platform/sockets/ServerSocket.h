#pragma once

#include "platform/sockets/ServerWinSocket.h"

#include <QObject>

#include <functional>
#include <memory>

using TSocketNotifyEvent = std::function<void(TServerWinSocket* Sender, TCustomWinSocket* Socket)>;

// The listener component. Owned by its form; freeing it shuts the listener
// and every connection down without raising an event.
class TServerSocket : public QObject {
public:
    // Makes the listening socket object, without a socket; raises
    // "WSAStartup" when the socket layer cannot start.
    explicit TServerSocket(QObject* owner);
    ~TServerSocket() override;

    int Port() const { return m_port; }
    void SetPort(int port);
    bool Active() const { return m_socket->SocketHandle() >= 0; }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    TServerWinSocket& Socket() const { return *m_socket; }

    TSocketNotifyEvent OnClientRead;

private:
    std::unique_ptr<TServerWinSocket> m_socket;
    int m_port = 0;
};
