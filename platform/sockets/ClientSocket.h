#pragma once

#include "platform/sockets/ClientWinSocket.h"

#include <QObject>

#include <memory>

// The client socket component, non-blocking (its only kind): lookup,
// connect and sends never hold the loop. Owned by its form; freeing it ends
// a connection in order, and a pending attempt with it, without a message.
class TClientSocket : public QObject {
public:
    // Makes the connection object, without a socket; raises "WSAStartup"
    // when the socket layer cannot start.
    explicit TClientSocket(QObject* owner);
    ~TClientSocket() override;

    // Setting a different value while Active raises; an equal one (for
    // Host: equal but for the case of ASCII letters) changes nothing.
    const AnsiString& Host() const { return m_host; }
    void SetHost(const AnsiString& host);
    int Port() const { return m_port; }
    void SetPort(int port);

    // True only while a connection is established, not while it is made.
    bool Active() const { return m_socket->Connected(); }
    // True opens (lookup, then connect), unless already Active.
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    TClientWinSocket& Socket() const { return *m_socket; }

private:
    void CheckInactive() const;

    std::unique_ptr<TClientWinSocket> m_socket;
    AnsiString m_host;
    int m_port = 0;
};

// Host names compare with the ASCII letters a to z taken as capitals; every
// other byte must match exactly.
bool SameHostText(const AnsiString& a, const AnsiString& b);
