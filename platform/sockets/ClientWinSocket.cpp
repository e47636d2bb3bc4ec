/*
 * Drives one outgoing IPv4 connection: Open makes a non-blocking socket and starts a host lookup,
 * whose completion is posted back through this object's own window. LookupMessage then builds the
 * address and starts a non-blocking connect, watched in the connecting role. Connect marks the
 * connection established, and Close cancels the lookup by forgetting its id, drops queued
 * notifications and closes the handle.
 */
#include "platform/sockets/ClientWinSocket.h"

#include "platform/sockets/SocketMessages.h"
#include "platform/sockets/SystemError.h"

#include <cerrno>
#include <sys/socket.h>
#include <system_error>

TClientWinSocket::TClientWinSocket()
    : m_lookup(
        [this](std::uint64_t id, const HostLookupResult& result) { LookupCompleted(id, result); })
{
}

TClientWinSocket::~TClientWinSocket() = default;

void TClientWinSocket::Open(const AnsiString& host, int port)
{
    if (Connected())
        return;
    // A press during a pending attempt starts afresh with the new text.
    if (SocketHandle() >= 0)
        Close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw NoNewSocketError();
    // The socket exists before the lookup starts, so Pending() and SocketHandle() report the
    // attempt while the lookup runs.
    SetHandle(fd);
    if (host.empty()) {
        // Closed before raising, so a failed open leaves the object Idle.
        Close();
        throw ESocketError("Keine Adresse angegeben");
    }
    m_port = port;
    try {
        m_lookupId = m_lookup.Start(host);
    } catch (const std::system_error& e) {
        Close();
        throw SocketApiError(e.code().value(), "WSAASyncGetHostByName");
    }
}

void TClientWinSocket::LookupCompleted(std::uint64_t id, const HostLookupResult& result)
{
    // A stale id, from a lookup ended by Close or replaced by a newer Open, is ignored, and so is
    // a second completion.
    if (id != m_lookupId || m_lookupDone)
        return;
    m_lookupResult = result;
    m_lookupDone = true;
    // Through the queue, so it keeps its place among the notifications.
    Post(kLookupMessage, result.error);
}

void TClientWinSocket::HandleMessage(unsigned kind, int error)
{
    if (kind == kLookupMessage) {
        LookupMessage();
        return;
    }
    TCustomWinSocket::HandleMessage(kind, error);
}

void TClientWinSocket::LookupMessage()
{
    // The posted message may arrive after Close, when the socket or the stored result is already
    // gone; then nothing happens.
    if (!m_lookupDone || SocketHandle() < 0)
        return;
    const HostLookupResult result = m_lookupResult;
    m_lookupId = 0;
    m_lookupDone = false;
    if (result.error != 0) {
        Close();
        throw SocketApiError(result.error, "ASync Lookup");
    }
    m_remote = {};
    m_remote.sin_family = AF_INET;
    // The port is narrowed to 16 bits, so 70000 becomes 4464 before htons.
    m_remote.sin_port = htons(static_cast<std::uint16_t>(m_port));
    m_remote.sin_addr = result.address;
    ConnectToRemote();
}

void TClientWinSocket::ConnectToRemote()
{
    // EINPROGRESS is the normal start of a non-blocking connect; its outcome arrives later as the
    // FD_CONNECT notification.
    if (::connect(SocketHandle(), reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote) < 0
        && errno != EINPROGRESS && !IsWouldBlock(errno)) {
        const int code = errno;
        Close();
        throw SocketApiError(code, "connect");
    }
    try {
        Select(FD_READ | FD_CONNECT | FD_CLOSE, AsyncSelect::Role::Connecting);
    } catch (...) {
        CloseQuietly();
        throw;
    }
}

void TClientWinSocket::Connect() { SetConnected(true); }

void TClientWinSocket::ErrorNotified(unsigned kind)
{
    // A failed attempt leaves nothing behind; the next opening makes a new
    // socket. An error on close leaves the socket for the next send.
    if (kind == FD_CONNECT)
        CloseQuietly();
}

void TClientWinSocket::Close()
{
    m_lookupId = 0;
    m_lookupDone = false;
    m_remote = {};
    DropQueuedNotifications();
    CloseHandle();
}

void TClientWinSocket::CloseQuietly() noexcept
{
    try {
        Close();
    } catch (const ESocketError&) {
    }
}
