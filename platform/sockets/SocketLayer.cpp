#include "SocketLayer.h"

#include "Application.h"
#include "NotificationDelivery.h"
#include "SystemError.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

SocketLayer* g_layer = nullptr;
int g_references = 0;
// Drains in progress; a modal message box nests them. The layer outlives
// them all.
int g_drainDepth = 0;

constexpr int kEventsPerPump = 256;

void DestroyUnusedLayer()
{
    if (g_references == 0 && g_drainDepth == 0) {
        delete g_layer;
        g_layer = nullptr;
    }
}

} // namespace

SocketLayer& SocketLayer::Startup()
{
    if (!g_layer) {
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0)
            throw SocketApiError(errno, "WSAStartup");
        g_layer = new SocketLayer(epoll);
    }
    ++g_references;
    return *g_layer;
}

void SocketLayer::Cleanup()
{
    if (g_references > 0)
        --g_references;
    DestroyUnusedLayer();
}

SocketLayer* SocketLayer::Instance() { return g_layer; }

SocketLayer& SocketLayer::Current()
{
    if (!g_layer)
        qFatal("The socket layer is used while nothing holds a reference to it");
    return *g_layer;
}

SocketLayer::SocketLayer(int epollFd)
    : m_epoll(epollFd)
{
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Pump(); });
    // A drain on the stack delivers whatever is posted meanwhile, unless a
    // handler holds it in a nested loop, as a message box does. What is
    // still queued then belongs to sockets that wait for it and are no
    // longer watched, so no readiness would wake that loop: a drain on the
    // loop delivers it there once it would wait. Scheduled only then, the
    // drain costs nothing per batch.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!m_queue.empty())
                ScheduleDrain();
        });
    }
}

SocketLayer::~SocketLayer()
{
    delete m_notifier;
    ::close(m_epoll);
}

std::uint64_t SocketLayer::AddHandler(Handler handler)
{
    const auto id = m_nextId++;
    m_handlers.emplace(id, std::make_shared<const Handler>(std::move(handler)));
    return id;
}

void SocketLayer::RemoveHandler(std::uint64_t id)
{
    const auto erased = m_handlers.erase(id);
    Q_ASSERT(erased == 1);
}

std::uint64_t SocketLayer::AddWatcher(ReadinessWatcher& watcher)
{
    const auto id = m_nextId++;
    m_watchers.emplace(id, &watcher);
    return id;
}

void SocketLayer::RemoveWatcher(std::uint64_t id)
{
    // The batch holds only ids, but a watcher gone within it would mean that
    // a handler ran there, and notifications came out of order.
    Q_ASSERT(!m_pumping);
    const auto erased = m_watchers.erase(id);
    Q_ASSERT(erased == 1);
}

void SocketLayer::Post(const Message& message)
{
    m_queue.push_back(message);
    // Pump drains right after its batch, and a drain in progress takes it
    // too; anything else needs a turn of the loop.
    if (!m_pumping && g_drainDepth == 0)
        ScheduleDrain();
}

void SocketLayer::ScheduleDrain()
{
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { Drain(); }, Qt::QueuedConnection);
}

void SocketLayer::Pump()
{
    epoll_event events[kEventsPerPump];
    int count;
    do {
        count = epoll_wait(m_epoll, events, kEventsPerPump, 0);
    } while (count < 0 && errno == EINTR);
    // Only a bug of ours makes it fail otherwise; a silent failure would
    // stop every socket for good while the notifier fires for ever.
    if (count < 0)
        qFatal("epoll_wait of the socket layer failed: %s", std::strerror(errno));
    // Watchers only post here; none is destroyed within the batch.
    m_pumping = true;
    for (int i = 0; i < count; ++i) {
        // epoll_event is packed: copy the id rather than bind to it.
        const std::uint64_t id = events[i].data.u64;
        const auto it = m_watchers.find(id);
        if (it != m_watchers.end())
            it->second->Ready(events[i].events);
    }
    m_pumping = false;
    Drain();
}

void SocketLayer::Drain()
{
    m_drainScheduled = false;
    ++g_drainDepth;
    {
        const NotificationDelivery delivering;
        while (!m_queue.empty()) {
            const Message message = m_queue.front();
            m_queue.pop_front();
            const auto it = m_handlers.find(message.window);
            if (it == m_handlers.end())
                continue;
            const auto handler = it->second;
            DeliverEvent([&] { (*handler)(message.kind, message.error); });
            if (g_references == 0)
                break;
        }
    }
    --g_drainDepth;
    // The last socket object went during a notification: this may run from
    // the notifier's own signal, so leave the deletion to the loop.
    if (g_references == 0 && g_drainDepth == 0 && g_layer == this) {
        g_layer = nullptr;
        deleteLater();
    }
}
