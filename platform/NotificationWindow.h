#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The hidden window through which one socket object receives its
// notifications. Messages still queued when it is destroyed are dropped.
class NotificationWindow {
public:
    using Handler = std::function<void(unsigned kind, int error)>;

    explicit NotificationWindow(Handler handler);
    ~NotificationWindow();
    NotificationWindow(const NotificationWindow&) = delete;
    NotificationWindow& operator=(const NotificationWindow&) = delete;

    void Post(unsigned kind, int error = 0);
    std::uint64_t Id() const { return m_id; }
    // Shared so that a handler may destroy its own window while it runs.
    std::shared_ptr<const Handler> SharedHandler() const { return m_handler; }

private:
    std::shared_ptr<const Handler> m_handler;
    std::uint64_t m_id = 0;
};

// A message that asks a socket object to release itself.
inline constexpr unsigned kReleaseMessage = 1u << 16;
// Completion of an asynchronous host lookup.
inline constexpr unsigned kLookupMessage = 1u << 17;
