#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

class QSocketNotifier;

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
// thread. Socket objects take a reference for their lifetime.
class SocketLayer : public QObject {
public:
    // Raises ESocketError "WSAStartup" when the layer cannot be made.
    static SocketLayer& Startup();
    static void Cleanup();
    // The layer, or null when there is none.
    static SocketLayer* Instance();
    // The layer that a reference is held of; using it without one is a bug.
    static SocketLayer& Current();

    ~SocketLayer() override;

    struct Message {
        std::uint64_t window;
        unsigned kind;
        int error;
    };

    void Post(const Message& message);
    int EpollFd() const { return m_epoll; }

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
    explicit SocketLayer(int epollFd);
    void Pump();
    void Drain();
    void ScheduleDrain();

    int m_epoll = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::uint64_t m_nextId = 1;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Handler>> m_handlers;
    std::unordered_map<std::uint64_t, ReadinessWatcher*> m_watchers;
    std::deque<Message> m_queue;
    bool m_drainScheduled = false;
    bool m_pumping = false;
};

// A reference of the socket layer, taken when made and given back when it
// goes; raises ESocketError "WSAStartup" when the layer cannot be made.
class SocketLayerReference {
public:
    SocketLayerReference()
        : m_layer(SocketLayer::Startup())
    {
    }
    ~SocketLayerReference() { SocketLayer::Cleanup(); }
    SocketLayerReference(const SocketLayerReference&) = delete;
    SocketLayerReference& operator=(const SocketLayerReference&) = delete;

    SocketLayer& Layer() const { return m_layer; }

private:
    SocketLayer& m_layer;
};
