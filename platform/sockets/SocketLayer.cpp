#include "platform/sockets/SocketLayer.h"

#include "platform/base/EventDelivery.h"
#include "platform/base/NotificationDelivery.h"
#include "platform/sockets/SystemError.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>

namespace {

SocketLayer* g_layer = nullptr;

constexpr int kEventsPerPump = 256;

} // namespace

SocketLayer& SocketLayer::Startup()
{
    if (!g_layer) {
        UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
        if (epoll.Get() < 0)
            throw SocketApiError(errno, "WSAStartup");
        g_layer = new SocketLayer(std::move(epoll), QCoreApplication::instance());
    }
    return *g_layer;
}

SocketLayer* SocketLayer::Instance() { return g_layer; }

SocketLayer::SocketLayer(UniqueFd epoll, QObject* application)
    : QObject(application)
    , m_epoll(std::move(epoll))
    , m_notifier(m_epoll.Get(), QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Pump(); });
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
    // A socket object that outlived its application would post into freed
    // memory.
    Q_ASSERT(m_handlers.empty() && m_watchers.empty());
    g_layer = nullptr;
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
    if (!m_pumping && m_drainDepth == 0)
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
        count = epoll_wait(m_epoll.Get(), events, kEventsPerPump, 0);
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
    ++m_drainDepth;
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
        }
    }
    --m_drainDepth;
}
