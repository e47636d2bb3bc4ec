#pragma once

#include "platform/sockets/CustomWinSocket.h"

#include <list>
#include <memory>

class TServerWinSocket;

// One accepted connection, owned by its listening socket object.
class TServerClientWinSocket : public TCustomWinSocket {
public:
    TServerClientWinSocket(UniqueFd fd, TServerWinSocket& server);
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
