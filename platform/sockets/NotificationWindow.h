#pragma once

#include "SocketMessages.h"

#include "SocketLayer.h"

#include <cstdint>

// The hidden window through which one socket object receives its
// notifications. Messages still queued when it is destroyed are dropped.
class NotificationWindow {
public:
    using Handler = SocketLayer::Handler;

    NotificationWindow(SocketLayer& layer, Handler handler);
    // On the current layer, which the caller holds a reference of.
    explicit NotificationWindow(Handler handler);
    ~NotificationWindow();
    NotificationWindow(const NotificationWindow&) = delete;
    NotificationWindow& operator=(const NotificationWindow&) = delete;

    void Post(unsigned kind, int error = 0);
    std::uint64_t Id() const { return m_id; }
    SocketLayer& Layer() const { return m_layer; }

private:
    SocketLayer& m_layer;
    std::uint64_t m_id;
};
