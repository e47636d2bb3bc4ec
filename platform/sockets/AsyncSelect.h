#pragma once

#include "platform/sockets/SocketLayer.h"
#include "platform/sockets/SocketMessages.h"

#include <cstdint>
#include <utility>

// Asks for notifications on one socket, posted to its object's window (the
// id of its handler in the socket layer).
// Underneath, epoll is level-triggered; this turns it into one-shot
// notifications: a read is posted only while bytes are pending, and again
// only after a receive; an accept only after an accept; and a close exactly
// once, after the bytes that came before it have been read. Writes are not
// notified, as no handler takes them; one that did would want a write after
// connect or accept (posted at once: the socket has room) and after a send
// that would block. Registers in its constructor and unregisters in its
// destructor, with the socket layer.
class AsyncSelect final : public ReadinessWatcher {
public:
    enum class Role { Listening, Connected, Connecting };

    // Raises ESocketError "WSAAsyncSelect" when epoll refuses the socket.
    AsyncSelect(
        int fd, SocketLayer& layer, std::uint64_t window, unsigned notifications, Role role);
    ~AsyncSelect();
    AsyncSelect(const AsyncSelect&) = delete;
    AsyncSelect& operator=(const AsyncSelect&) = delete;

    // Called by the socket layer with what epoll reported.
    void Ready(std::uint32_t epollEvents) override;

    // The pending bytes counted when the outstanding read notification was
    // raised, once; 0 when there is none or it has been taken.
    int TakeCountedPending() { return std::exchange(m_countedPending, 0); }

    // Every call of the matching operation re-enables, even a failed one.
    void ReenableRead();
    void ReenableAccept();

private:
    void ReadyConnecting(std::uint32_t events);
    void ReadyConnected(std::uint32_t events);
    void PostClose(int error);
    void Post(unsigned kind, int error = 0) { m_layer.Post({ m_window, kind, error }); }
    std::uint32_t WantedEvents() const;
    void UpdateInterest(std::uint32_t reportedUnwanted);

    int m_fd;
    SocketLayer& m_layer;
    std::uint64_t m_window;
    unsigned m_notifications;
    Role m_role;
    std::uint64_t m_id = 0;
    bool m_readArmed = true;
    int m_countedPending = 0;
    bool m_acceptArmed = true;
    bool m_closeReported = false;
    bool m_inEpoll = false;
    std::uint32_t m_registered = 0;
};
