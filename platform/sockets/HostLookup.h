#pragma once

#include "platform/base/AnsiCodePage.h"

#include <QObject>

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>

struct HostLookupResult {
    // 0, or a resolver code (< 0) or errno value (> 0) for SystemErrorText.
    int error = 0;
    // The first IPv4 address of the answer, in network byte order.
    in_addr address {};
};

// Resolves host names and dotted-decimal addresses to one IPv4 address, the
// way the system's resolver does (hosts file, NSS, DNS).
using HostResolver = HostLookupResult (*)(const AnsiString& host);
HostLookupResult SystemResolver(const AnsiString& host);

// Asynchronous host lookups of one socket object. Each lookup runs on a
// worker thread of its own; its completion is handed to the UI thread. The
// workers share nothing with this object but a channel that outlives both,
// so destroying it while lookups run is safe: they finish unseen.
class HostLookup {
public:
    // Runs on the UI thread, once per lookup, for as long as this lives.
    using Completion = std::function<void(std::uint64_t id, const HostLookupResult& result)>;

    explicit HostLookup(Completion completion);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Returns the lookup's id (never 0). Raises std::system_error when no
    // worker can be started.
    std::uint64_t Start(const AnsiString& host);
    // The resolver that workers use; tests swap in one they control.
    static void SetResolver(HostResolver resolver);

private:
    struct Channel;

    void Completed(std::uint64_t id, const HostLookupResult& result);

    Completion m_completion;
    std::shared_ptr<Channel> m_channel;
    // Where completions are queued to; those still queued go with it.
    QObject m_receiver;
    std::uint64_t m_nextId = 1;
};
