#pragma once

#include "platform/sockets/HostLookup.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>

// Names ending in ".slow" are answered only when released, so a test can hold
// a lookup pending: those starting with "unknown." as not found, the others
// as 127.0.0.1. Everything else goes to the system resolver.
namespace HeldResolver {

namespace Detail {
    inline std::mutex mutex;
    inline std::condition_variable changed;
    inline bool released = false;
    inline int asked = 0;
    inline int answered = 0;

    inline HostLookupResult Resolve(const AnsiString& host)
    {
        if (!host.ends_with(".slow"))
            return SystemResolver(host);
        std::unique_lock lock(mutex);
        ++asked;
        changed.wait_for(lock, std::chrono::seconds(10), [] { return released; });
        ++answered;
        HostLookupResult result;
        if (host.starts_with("unknown."))
            result.error = EAI_NONAME;
        else
            result.address.s_addr = htonl(INADDR_LOOPBACK);
        return result;
    }
} // namespace Detail

inline void Install()
{
    std::lock_guard lock(Detail::mutex);
    Detail::released = false;
    Detail::asked = 0;
    Detail::answered = 0;
    HostLookup::SetResolver(&Detail::Resolve);
}

inline void Release()
{
    std::lock_guard lock(Detail::mutex);
    Detail::released = true;
    Detail::changed.notify_all();
}

inline int Answered()
{
    std::lock_guard lock(Detail::mutex);
    return Detail::answered;
}

inline bool AllAnswered()
{
    std::lock_guard lock(Detail::mutex);
    return Detail::answered == Detail::asked;
}

} // namespace HeldResolver
