#include "platform/sockets/CustomWinSocket.h"

#include "platform/sockets/SocketLayer.h"
#include "platform/sockets/SocketMessages.h"
#include "platform/sockets/SocketQueries.h"
#include "platform/sockets/SystemError.h"

#include <cerrno>
#include <sys/socket.h>
#include <utility>

TCustomWinSocket::TCustomWinSocket(UniqueFd fd)
    : m_layer(SocketLayer::Startup())
    , m_fd(std::move(fd))
{
}

// The window is the one member that the members' order cannot release.
TCustomWinSocket::~TCustomWinSocket() { DropQueuedNotifications(); }

std::uint64_t TCustomWinSocket::Window()
{
    if (m_window == 0)
        m_window
            = m_layer.AddHandler([this](unsigned kind, int error) { HandleMessage(kind, error); });
    return m_window;
}

void TCustomWinSocket::Post(unsigned kind, int error) { m_layer.Post({ Window(), kind, error }); }

void TCustomWinSocket::Select(unsigned notifications, AsyncSelect::Role role)
{
    m_select.reset();
    m_select = std::make_unique<AsyncSelect>(m_fd.Get(), m_layer, Window(), notifications, role);
}

int TCustomWinSocket::ReceiveLength()
{
    if (m_fd.Get() < 0)
        return 0;
    // Taken by the readiness check with no receive since: nothing has left
    // the queue, and what came after it is notified again after the receive.
    if (m_select) {
        if (const int counted = m_select->TakeCountedPending(); counted > 0)
            return counted;
    }
    return PendingBytes(m_fd.Get());
}

int TCustomWinSocket::ReceiveBuf(void* buffer, int count)
{
    const ssize_t received = ::recv(m_fd.Get(), buffer, static_cast<size_t>(count), 0);
    const int code = errno;
    if (m_select)
        m_select->ReenableRead();
    if (received >= 0)
        return static_cast<int>(received);
    if (IsWouldBlock(code))
        return -1;
    FailTransfer(code, "recv");
}

int TCustomWinSocket::SendBuf(const void* buffer, int count)
{
    if (!m_connected)
        return 0;
    // A peer that has gone must give an error, not a SIGPIPE.
    const ssize_t sent = ::send(m_fd.Get(), buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int>(sent);
    const int code = errno;
    if (IsWouldBlock(code))
        return -1;
    FailTransfer(code, "send");
}

void TCustomWinSocket::FailTransfer(int code, const char* api)
{
    // Closed before the message: a server's connection has asked for its
    // release by then, and a client is Idle.
    Close();
    throw SocketApiError(code, api);
}

int TCustomWinSocket::SendText(const AnsiString& text)
{
    return SendBuf(text.data(), static_cast<int>(text.size()));
}

void TCustomWinSocket::CloseHandle()
{
    m_select.reset();
    m_connected = false;
    if (m_fd.Close() < 0 && errno != EINTR)
        throw SocketApiError(errno, "closesocket");
}

void TCustomWinSocket::DropQueuedNotifications()
{
    // The watcher posts to the window and has to go first.
    m_select.reset();
    if (m_window != 0)
        m_layer.RemoveHandler(std::exchange(m_window, 0));
}

void TCustomWinSocket::Close() { CloseHandle(); }

void TCustomWinSocket::HandleMessage(unsigned kind, int error)
{
    if (kind == kReleaseMessage) {
        Release();
        return;
    }
    if (kind == kLookupMessage || m_fd.Get() < 0)
        return;
    if (error != 0) {
        ErrorNotified(kind);
        throw AsyncSocketError(error);
    }
    switch (kind) {
    // Reads go to the owner as they are.
    case FD_READ:
        Event(TSocketEvent::seRead);
        break;
    case FD_ACCEPT:
        Accept();
        break;
    case FD_CONNECT:
        Connect();
        break;
    case FD_CLOSE:
        Disconnect();
        break;
    default:
        break;
    }
}
