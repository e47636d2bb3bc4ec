#pragma once

#include "platform/base/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

// What the layer hands epoll's reports to, one per registered descriptor.
class ReadinessWatcher {
public:
    virtual void Ready(std::uint32_t epollEvents) = 0;

protected:
    ~ReadinessWatcher() = default;
};

// The socket layer of the program: one epoll instance, watched from the Qt
// loop through a single notifier, and one queue through which every socket
// notification and release message reaches its object, in order, on the UI
// thread. One per application: the first socket object makes it, and it
// goes with the application object, after every form and socket.
class SocketLayer : public QObject {
public:
    // The application's layer, made at the first call. Raises ESocketError
    // "WSAStartup" when it cannot be made; the next call tries again.
    static SocketLayer& Startup();
    // The layer, or null before it is made.
    static SocketLayer* Instance();

    ~SocketLayer() override;

    struct Message {
        std::uint64_t window;
        unsigned kind;
        int error;
    };

    void Post(const Message& message);
    int EpollFd() const { return m_epoll.Get(); }

    // What a message is delivered to; shared so that a handler may remove
    // itself while it runs.
    using Handler = std::function<void(unsigned kind, int error)>;

    // Reached through the objects' own constructors and destructors. A
    // message to a removed handler is dropped.
    std::uint64_t AddHandler(Handler handler);
    void RemoveHandler(std::uint64_t id);
    std::uint64_t AddWatcher(ReadinessWatcher& watcher);
    void RemoveWatcher(std::uint64_t id);

    std::size_t QueuedMessages() const { return m_queue.size(); }

private:
    SocketLayer(UniqueFd epoll, QObject* application);
    void Pump();
    void Drain();
    void ScheduleDrain();

    // The notifier goes before the descriptor it watches.
    UniqueFd m_epoll;
    QSocketNotifier m_notifier;
    std::uint64_t m_nextId = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Handler>> m_handlers;
    std::unordered_map<std::uint64_t, ReadinessWatcher*> m_watchers;
    std::deque<Message> m_queue;
    bool m_drainScheduled = false;
    bool m_pumping = false;
    // Drains in progress; a modal message box nests them.
    int m_drainDepth = 0;
};
