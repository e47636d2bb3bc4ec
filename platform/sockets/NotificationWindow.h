#pragma once

#include "SocketMessages.h"

#include <cstdint>
#include <functional>
#include <memory>

class SocketLayer;

// The hidden window through which one socket object receives its
// notifications. Messages still queued when it is destroyed are dropped.
class NotificationWindow {
public:
    using Handler = std::function<void(unsigned kind, int error)>;

    NotificationWindow(SocketLayer& layer, Handler handler);
    // On the current layer, which the caller holds a reference of.
    explicit NotificationWindow(Handler handler);
    ~NotificationWindow();
    NotificationWindow(const NotificationWindow&) = delete;
    NotificationWindow& operator=(const NotificationWindow&) = delete;

    void Post(unsigned kind, int error = 0);
    std::uint64_t Id() const { return m_id; }
    SocketLayer& Layer() const { return m_layer; }
    // Shared so that a handler may destroy its own window while it runs.
    std::shared_ptr<const Handler> SharedHandler() const { return m_handler; }

private:
    SocketLayer& m_layer;
    std::shared_ptr<const Handler> m_handler;
    std::uint64_t m_id = 0;
};
