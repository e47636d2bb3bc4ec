#include "platform/sockets/HostLookup.h"

#include <QObject>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <netdb.h>
#include <thread>

namespace {

std::atomic<HostResolver> g_resolver { &SystemResolver };

} // namespace

HostLookupResult SystemResolver(const AnsiString& host)
{
    HostLookupResult result;
    // As a C string the name would end early and name another host.
    if (host.find('\0') != AnsiString::npos) {
        result.error = EAI_NONAME;
        return result;
    }
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    if (code != 0) {
        result.error = code == EAI_SYSTEM && errno != 0 ? errno : code;
        return result;
    }
    result.error = EAI_NONAME;
    for (const addrinfo* entry = answer; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            result.address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            result.error = 0;
            break;
        }
    }
    freeaddrinfo(answer);
    return result;
}

// What a worker may touch: this, under its mutex, and nothing else of ours.
struct HostLookup::Channel {
    std::mutex mutex;
    // Both cleared on the UI thread before the lookup object goes.
    QObject* receiver = nullptr;
    HostLookup* owner = nullptr;
};

HostLookup::HostLookup(Completion completion)
    : m_completion(std::move(completion))
    , m_channel(std::make_shared<Channel>())
{
    m_channel->receiver = &m_receiver;
    m_channel->owner = this;
}

// Before the receiver goes: no worker may queue to it after that.
HostLookup::~HostLookup()
{
    std::lock_guard lock(m_channel->mutex);
    m_channel->receiver = nullptr;
    m_channel->owner = nullptr;
}

std::uint64_t HostLookup::Start(const AnsiString& host)
{
    const std::uint64_t id = m_nextId++;
    std::thread worker([channel = m_channel, host, id, resolve = g_resolver.load()] {
        const HostLookupResult result = resolve(host);
        std::lock_guard lock(channel->mutex);
        if (!channel->receiver)
            return;
        QMetaObject::invokeMethod(
            channel->receiver,
            [channel, id, result] {
                if (channel->owner)
                    channel->owner->Completed(id, result);
            },
            Qt::QueuedConnection);
    });
    worker.detach();
    return id;
}

void HostLookup::Completed(std::uint64_t id, const HostLookupResult& result)
{
    if (m_completion)
        m_completion(id, result);
}

void HostLookup::SetResolver(HostResolver resolver)
{
    g_resolver.store(resolver ? resolver : &SystemResolver);
}
