#pragma once

#include "platform/sockets/CustomWinSocket.h"
#include "platform/sockets/DescriptorReserve.h"
#include "platform/sockets/ServerClientWinSocket.h"

#include <deque>
#include <functional>
#include <list>
#include <memory>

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
    // The oldest connection taken off the kernel's queue; none, with errno
    // set, when there is none.
    UniqueFd TakeConnection();
    void ReleaseConnection(TServerClientWinSocket& connection);
    void ClientEvent(TSocketEvent event, TCustomWinSocket& connection);

    static constexpr std::size_t kMaxTaken = 256;
    static constexpr int kReceiveBufferBytes = 64 * 1024;

    bool m_listening = false;
    DescriptorReserve m_reserve;
    // Accepted from the kernel, each still waiting for its own notification.
    std::deque<UniqueFd> m_taken;
    std::list<std::unique_ptr<TServerClientWinSocket>> m_connections;
};
