#pragma once

#include "platform/sockets/CustomWinSocket.h"
#include "platform/sockets/HostLookup.h"

#include <netinet/in.h>

#include <cstdint>

// The client's connection object: one outgoing TCP connection over IPv4,
// opened by a host lookup and a non-blocking connect.
//
// Idle:        no socket.
// Looking up:  socket, lookup pending.
// Connecting:  socket, connect notification pending.
// Connected:   Connected() true.
// Broken:      Connected() true after a close notification with an error;
//              the socket stays until a send fails.
class TClientWinSocket : public TCustomWinSocket {
public:
    // Raises "WSAStartup" when the socket layer cannot start.
    TClientWinSocket();
    ~TClientWinSocket() override;

    // From Idle, or ending a pending lookup or connection attempt first:
    // socket, lookup of host, then connect to its first IPv4 address at port.
    // Raises ESocketError.
    void Open(const AnsiString& host, int port);

    bool LookupPending() const { return m_lookupId != 0; }
    bool Pending() const { return SocketHandle() >= 0 && !Connected(); }

    // Cancels a pending lookup, forgets queued notifications and closes the
    // socket; raises "closesocket", and is Idle even then.
    void Close() override;

protected:
    void HandleMessage(unsigned kind, int error) override;
    void Connect() override;
    void ErrorNotified(unsigned kind) override;

private:
    void LookupCompleted(std::uint64_t id, const HostLookupResult& result);
    void ConnectToRemote();
    void LookupMessage();
    // Close() where the failure already has its message.
    void CloseQuietly() noexcept;

    HostLookup m_lookup;
    std::uint64_t m_lookupId = 0;
    bool m_lookupDone = false;
    HostLookupResult m_lookupResult;
    int m_port = 0;
    // From the last successful lookup; zeroed when closed.
    sockaddr_in m_remote {};
};
