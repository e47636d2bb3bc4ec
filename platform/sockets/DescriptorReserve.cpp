/*
 * Keeps one descriptor on /dev/null in reserve. When an accept fails for want of descriptors,
 * RefusePending frees the reserve, accepts and closes up to 64 pending connections, then reopens
 * it. If even that reopen fails, accepting pauses until DescriptorFreed or a 500 ms single-shot
 * retry.
 */
#include "platform/sockets/DescriptorReserve.h"

#include <fcntl.h>
#include <sys/socket.h>

DescriptorReserve::DescriptorReserve(std::function<void()> resumeAccepting)
    : m_resumeAccepting(std::move(resumeAccepting))
{
    Open();
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { Resume(); });
}

void DescriptorReserve::Open() { m_spare.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

bool DescriptorReserve::RefusePending(int listenerFd)
{
    if (m_spare.Get() >= 0) {
        m_spare.Reset(-1);
        for (int i = 0; i < kMaxRefusedAtOnce; ++i) {
            const UniqueFd refused(::accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC));
            if (refused.Get() < 0)
                break;
        }
        Open();
    }
    if (m_spare.Get() >= 0)
        return true;
    // Not even the reserve: the loop stays idle meanwhile.
    m_paused = true;
    m_retry.start();
    return false;
}

void DescriptorReserve::DescriptorFreed() { Resume(); }

void DescriptorReserve::Resume()
{
    if (!m_paused)
        return;
    // Cleared first, so the timer and DescriptorFreed together call m_resumeAccepting only once
    // per pause.
    m_paused = false;
    m_retry.stop();
    if (m_spare.Get() < 0)
        Open();
    m_resumeAccepting();
}
