#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

class QSocketNotifier;
class NotificationWindow;
class AsyncSelect;

// Notification kinds, as asynchronous sockets report them.
enum SocketNotification : unsigned {
    FD_READ = 1u << 0,
    FD_WRITE = 1u << 1,
    FD_ACCEPT = 1u << 3,
    FD_CONNECT = 1u << 4,
    FD_CLOSE = 1u << 5,
};

// The socket layer of the program: one epoll instance, watched from the Qt
// loop through a single notifier, and one queue through which every socket
// notification and release message reaches its object, in order, on the UI
// thread. Socket objects take a reference for their lifetime.
class SocketLayer : public QObject {
public:
    // Raises ESocketError "WSAStartup" when the layer cannot be made.
    static SocketLayer& Startup();
    static void Cleanup();
    static SocketLayer* Instance();
    // True while notifications are being delivered.
    static bool Delivering();

    ~SocketLayer() override;

    struct Message {
        std::uint64_t window;
        unsigned kind;
        int error;
    };

    void Post(const Message& message);
    int EpollFd() const { return m_epoll; }

    // Reached through the objects' own constructors and destructors.
    std::uint64_t Register(NotificationWindow& window);
    void Unregister(const NotificationWindow& window);
    std::uint64_t Register(AsyncSelect& watcher);
    void Unregister(const AsyncSelect& watcher);

    std::size_t QueuedMessages() const { return m_queue.size(); }

private:
    explicit SocketLayer(int epollFd);
    void Pump();
    void Drain();
    void ScheduleDrain();

    int m_epoll = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::uint64_t m_nextId = 1;
    std::unordered_map<std::uint64_t, NotificationWindow*> m_windows;
    std::unordered_map<std::uint64_t, AsyncSelect*> m_watchers;
    std::deque<Message> m_queue;
    bool m_drainScheduled = false;
    bool m_pumping = false;
};
