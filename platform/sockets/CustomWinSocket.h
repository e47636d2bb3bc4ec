#pragma once

#include "platform/base/AnsiCodePage.h"
#include "platform/base/UniqueFd.h"
#include "platform/sockets/AsyncSelect.h"
#include "platform/sockets/SocketLayer.h"

#include <cstdint>
#include <memory>

enum class TSocketEvent { seConnect, seDisconnect, seAccept, seRead };

// One socket of the program, on the application's socket layer, with its hidden
// notification window (its handler in the layer, where the messages posted
// for it wait) and its notifications. Failures raise ESocketError.
class TCustomWinSocket {
public:
    // Raises "WSAStartup" when the socket layer cannot be made.
    explicit TCustomWinSocket(UniqueFd fd = UniqueFd());
    virtual ~TCustomWinSocket();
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
    // To this object's window, which the first post or select makes.
    void Post(unsigned kind, int error = 0);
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
    std::uint64_t Window();

    // Members go in reverse order: the watcher leaves epoll and the layer
    // before its descriptor closes.
    SocketLayer& m_layer;
    // The handler's id in the layer; 0 while there is none.
    std::uint64_t m_window = 0;
    UniqueFd m_fd;
    bool m_connected = false;
    std::unique_ptr<AsyncSelect> m_select;
};
