#pragma once

#include "AnsiCodePage.h"
#include "AsyncSelect.h"
#include "NotificationWindow.h"
#include "SocketLayer.h"
#include "UniqueFd.h"

#include <memory>

enum class TSocketEvent { seConnect, seDisconnect, seAccept, seRead };

// One socket of the program, with its socket layer reference, its hidden
// notification window and its notifications. Failures raise ESocketError.
class TCustomWinSocket {
public:
    // Takes a socket layer reference; raises "WSAStartup" when there is none.
    explicit TCustomWinSocket(int fd = -1);
    virtual ~TCustomWinSocket() = default;
    TCustomWinSocket(const TCustomWinSocket&) = delete;
    TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

    int SocketHandle() const { return m_fd.Get(); }
    bool Connected() const { return m_connected; }

    // Bytes pending on the socket; 0 when the query itself fails. Within a
    // read notification, the count it was raised on.
    int ReceiveLength();
    // One recv. -1 when it would block. Any other failure closes the
    // connection and raises "recv".
    int ReceiveBuf(void* buffer, int count);
    // One send, nothing retried. 0 when not connected, -1 when it would
    // block. Any other failure closes the socket and raises "send".
    int SendBuf(const void* buffer, int count);
    int SendText(const AnsiString& text);

    // Closes the socket; notifications still queued for it raise nothing.
    virtual void Close();

protected:
    void Select(unsigned notifications, AsyncSelect::Role role);
    NotificationWindow& Window();
    void SetConnected(bool connected) { m_connected = connected; }
    void SetHandle(int fd) { m_fd.Reset(fd); }
    void ReenableAccept()
    {
        if (m_select)
            m_select->ReenableAccept();
    }
    // Stops notifications and closes the handle; raises "closesocket".
    void CloseHandle();
    // A receive or send failed with code: closes the socket, then raises
    // the failure of api.
    [[noreturn]] void FailTransfer(int code, const char* api);
    // Notifications still queued are dropped; later ones come through a new
    // hidden window, so a new socket never sees those of the one before.
    void DropQueuedNotifications();

    virtual void HandleMessage(unsigned kind, int error);
    // After a notification that carried an error code, before its message
    // is raised.
    virtual void ErrorNotified(unsigned /*kind*/) { }
    virtual void Release() { }

    virtual void Accept() { }
    virtual void Connect() { }
    virtual void Disconnect() { Close(); }

    // Toward the owner.
    virtual void Event(TSocketEvent) { }

private:
    // Members go in reverse order: the watcher leaves epoll and the layer
    // before its descriptor closes, the window goes after both, and the
    // layer reference last of all.
    SocketLayerReference m_layer;
    std::unique_ptr<NotificationWindow> m_window;
    UniqueFd m_fd;
    bool m_connected = false;
    std::unique_ptr<AsyncSelect> m_select;
};
