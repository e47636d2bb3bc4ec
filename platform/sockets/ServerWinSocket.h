#pragma once

#include "CustomWinSocket.h"

#include <QTimer>

#include <deque>
#include <functional>
#include <list>
#include <memory>

class TServerWinSocket;

// One accepted connection, owned by its listening socket object.
class TServerClientWinSocket : public TCustomWinSocket {
public:
    TServerClientWinSocket(int fd, TServerWinSocket& server);
    ~TServerClientWinSocket() override;

    TServerWinSocket& ServerWinSocket() const { return m_server; }

    void StartNotifications();
    // Raises the disconnect event, asks for the release of this object on a
    // later turn of the loop, then closes the socket.
    void Close() override;

protected:
    void ErrorNotified(unsigned kind) override;
    void Release() override;
    void Event(TSocketEvent event) override;

private:
    friend class TServerWinSocket;

    TServerWinSocket& m_server;
    std::list<std::unique_ptr<TServerClientWinSocket>>::iterator m_position;
};

// The listening socket and the list of its connections.
class TServerWinSocket : public TCustomWinSocket {
public:
    TServerWinSocket();
    // Events are cut first; connections go newest first, then the listener.
    ~TServerWinSocket() override;

    // Raises ESocketError; the socket is closed again when a step fails.
    void Listen(int port, int backlog);
    void Close() override;

    std::size_t ActiveConnections() const { return m_connections.size(); }

    // Wired by the component; cut at destruction.
    std::function<void(TSocketEvent, TCustomWinSocket*)> OnClientEvent;

private:
    friend class TServerClientWinSocket;

    void Accept() override;
    // The oldest connection taken off the kernel's queue; -1 with errno set
    // when there is none.
    int TakeConnection();
    void CloseTakenConnections();
    void OpenReserve();
    void RefusePendingConnections();
    void ResumeAccepting();
    void ReleaseConnection(TServerClientWinSocket& connection);
    void ClientEvent(TSocketEvent event, TCustomWinSocket& connection);

    static constexpr int kMaxRefusedAtOnce = 64;
    static constexpr std::size_t kMaxTaken = 256;
    static constexpr int kReceiveBufferBytes = 64 * 1024;
    static constexpr int kAcceptRetryMs = 500;

    bool m_listening = false;
    // Kept open to be spent when the process runs out of descriptors.
    int m_reserveFd = -1;
    bool m_acceptPaused = false;
    QTimer m_acceptRetry;
    // Accepted from the kernel, each still waiting for its own notification.
    std::deque<int> m_taken;
    std::list<std::unique_ptr<TServerClientWinSocket>> m_connections;
};
