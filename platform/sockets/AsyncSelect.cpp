#include "platform/sockets/AsyncSelect.h"

#include "platform/sockets/SocketLayer.h"
#include "platform/sockets/SocketQueries.h"
#include "platform/sockets/SystemError.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>

namespace {

// Changing or dropping the interest in a registered descriptor fails only
// through a bug of ours: carrying on would leave the bookkeeping wrong, and
// the socket deaf or the loop awake for ever.
void CheckInterestChange(int result, const char* operation, int fd)
{
    if (result < 0)
        qFatal("epoll_ctl %s of descriptor %d failed: %s", operation, fd, std::strerror(errno));
}

} // namespace

AsyncSelect::AsyncSelect(
    int fd, SocketLayer& layer, std::uint64_t window, unsigned notifications, Role role)
    : m_fd(fd)
    , m_layer(layer)
    , m_window(window)
    , m_notifications(notifications)
    , m_role(role)
{
    m_id = m_layer.AddWatcher(*this);
    epoll_event event {};
    event.events = WantedEvents();
    event.data.u64 = m_id;
    if (epoll_ctl(m_layer.EpollFd(), EPOLL_CTL_ADD, m_fd, &event) < 0) {
        const int error = errno;
        m_layer.RemoveWatcher(m_id);
        throw SocketApiError(error, "WSAAsyncSelect");
    }
    m_inEpoll = true;
    m_registered = event.events;
}

AsyncSelect::~AsyncSelect()
{
    if (m_inEpoll)
        CheckInterestChange(
            epoll_ctl(m_layer.EpollFd(), EPOLL_CTL_DEL, m_fd, nullptr), "DEL", m_fd);
    m_layer.RemoveWatcher(m_id);
}

std::uint32_t AsyncSelect::WantedEvents() const
{
    switch (m_role) {
    case Role::Connecting:
        return EPOLLOUT;
    case Role::Listening:
        return (m_notifications & FD_ACCEPT) && m_acceptArmed ? std::uint32_t { EPOLLIN } : 0u;
    case Role::Connected:
        break;
    }
    std::uint32_t wanted = 0;
    if (m_notifications & (FD_READ | FD_CLOSE)) {
        // While a read is outstanding, unread data must not wake the loop,
        // but the peer's end of stream still has to be noticed.
        wanted |= m_readArmed && (m_notifications & FD_READ) ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP;
    }
    return wanted;
}

void AsyncSelect::UpdateInterest(std::uint32_t reportedUnwanted)
{
    if (m_closeReported) {
        // Error and hang-up are reported whatever we ask for; a closed
        // connection would wake the loop for ever.
        if (m_inEpoll)
            CheckInterestChange(
                epoll_ctl(m_layer.EpollFd(), EPOLL_CTL_DEL, m_fd, nullptr), "DEL", m_fd);
        m_inEpoll = false;
        return;
    }
    // Widened at once, narrowed only when epoll reports what is no longer
    // wanted: a read disarmed by its notification is mostly armed again by
    // the receive in the same turn, and then costs no call at all.
    const auto wanted = WantedEvents();
    const bool widen = (wanted & ~m_registered) != 0;
    const bool narrow = (reportedUnwanted & ~wanted & (EPOLLIN | EPOLLOUT | EPOLLRDHUP)) != 0;
    if (!m_inEpoll || (!widen && !narrow))
        return;
    epoll_event event {};
    event.events = wanted;
    event.data.u64 = m_id;
    CheckInterestChange(epoll_ctl(m_layer.EpollFd(), EPOLL_CTL_MOD, m_fd, &event), "MOD", m_fd);
    m_registered = wanted;
}

void AsyncSelect::Ready(std::uint32_t events)
{
    // What this report disarms stays registered until epoll reports it once
    // more while still unwanted.
    const std::uint32_t unwanted = events & ~WantedEvents();
    switch (m_role) {
    case Role::Listening:
        if ((events & (EPOLLIN | EPOLLERR)) && m_acceptArmed) {
            m_acceptArmed = false;
            Post(FD_ACCEPT, events & EPOLLERR ? PendingSocketError(m_fd) : 0);
        }
        break;
    case Role::Connecting:
        ReadyConnecting(events);
        break;
    case Role::Connected:
        ReadyConnected(events);
        break;
    }
    UpdateInterest(unwanted);
}

void AsyncSelect::ReadyConnecting(std::uint32_t events)
{
    if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        return;
    const int error = PendingSocketError(m_fd);
    if (m_notifications & FD_CONNECT)
        Post(FD_CONNECT, error);
    if (error != 0) {
        m_closeReported = true;
        return;
    }
    m_role = Role::Connected;
    m_readArmed = true;
}

void AsyncSelect::ReadyConnected(std::uint32_t events)
{
    const bool failed = events & EPOLLERR;
    const bool endOfStream = events & (EPOLLRDHUP | EPOLLHUP);
    const bool readWanted = (m_notifications & FD_READ) && m_readArmed;
    if (readWanted && (events & (EPOLLIN | EPOLLERR | EPOLLRDHUP | EPOLLHUP))) {
        // Bytes that came before a reset or an end of stream are still
        // there and are read first; the close follows once they are taken.
        // Readable alone is no proof of data either: the peer's end of
        // stream can show as readable a moment before it shows as such.
        if (const int pending = PendingBytes(m_fd); pending > 0) {
            m_readArmed = false;
            m_countedPending = pending;
            Post(FD_READ);
            return;
        }
    }
    if (failed)
        PostClose(PendingSocketError(m_fd));
    else if (endOfStream)
        PostClose(0);
}

void AsyncSelect::PostClose(int error)
{
    m_closeReported = true;
    if (m_notifications & FD_CLOSE)
        Post(FD_CLOSE, error);
}

void AsyncSelect::ReenableRead()
{
    m_countedPending = 0;
    if (m_readArmed)
        return;
    m_readArmed = true;
    UpdateInterest(0);
}

void AsyncSelect::ReenableAccept()
{
    if (m_acceptArmed)
        return;
    m_acceptArmed = true;
    UpdateInterest(0);
}
