/*
 * Replaces glib's poll on the main loop's default context so the main thread waits in epoll_wait
 * on the owner's epoll set. The loop's own descriptors join the set with bit 63 set in their data.
 * PollThroughSet sends each wait to Wait, or to glib's poll on other threads. Wait has Classify
 * gather the loop's descriptors and RegisterOnly bring the set in line with them, then Deliver
 * splits what epoll_wait found: tagged events become the loop's revents, and the owner's events
 * are kept for TakeFound. The libICE watch feeds the adopted list, and one probe finds glib's
 * wake-up descriptor.
 */
#include "LoopWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <X11/ICE/ICElib.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// These equal bits let a GPollFD's events go into epoll_event.events, and epoll's results come
// back as revents, without translation.
static_assert(unsigned { G_IO_IN } == unsigned { EPOLLIN }
        && unsigned { G_IO_PRI } == unsigned { EPOLLPRI }
        && unsigned { G_IO_OUT } == unsigned { EPOLLOUT }
        && unsigned { G_IO_ERR } == unsigned { EPOLLERR }
        && unsigned { G_IO_HUP } == unsigned { EPOLLHUP },
    "glib's conditions and epoll's events are poll's bits");

// Marks the loop's descriptors in the set; the owner's own data stays below.
constexpr std::uint64_t kLoopTag = std::uint64_t { 1 } << 63;
// Only these are asked of epoll; error and hang-up come back whatever was asked, so Deliver always
// passes them on.
constexpr unsigned kWatchable = G_IO_IN | G_IO_PRI | G_IO_OUT;
constexpr unsigned kAlwaysReported = G_IO_ERR | G_IO_HUP;
constexpr int kMaxReady = 256;

LoopWait* g_installed = nullptr;
GPollFunc g_glibPoll = nullptr;
pthread_t g_loopThread {};
std::vector<int> g_adopted;
LoopWait::Counts g_counts;

// glib's wake-up descriptor, once it has been told apart.
int g_wakeUp = -1;
// Probing stops after eight unknown descriptors; from then on any unknown descriptor sends every
// wait through glib's poll.
int g_probesLeft = 8;

bool IsEventFd(int fd)
{
    char path[32];
    char target[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(path, target, sizeof target);
    return length > 0
        && std::string_view(target, static_cast<std::size_t>(length)) == "anon_inode:[eventfd]";
}

bool Readable(int fd)
{
    pollfd watched { fd, POLLIN, 0 };
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN);
}

// glib's wake-up descriptor is in each of its context's waits, and it is
// the one that glib's own wake-up makes readable.
bool IsGlibWakeUp(int fd)
{
    if (g_probesLeft == 0)
        return false;
    --g_probesLeft;
    // An eventfd that is already readable proves nothing, so only one that turns readable from
    // glib's own wake-up counts; the probe leaves it readable, so the next wait returns at once.
    if (!IsEventFd(fd) || Readable(fd))
        return false;
    g_main_context_wakeup(g_main_context_default());
    return Readable(fd);
}

// A desktop session's manager is reached through an ICE connection, which
// Qt's platform watches from the main loop for as long as it runs. libICE
// tells its watchers of each connection it opens, and of its close before
// the descriptor goes.
void WatchIceConnection(IceConn connection, IcePointer, Bool opening, IcePointer*)
{
    // Only the main loop's own; a connection of another thread is not.
    if (!pthread_equal(pthread_self(), g_loopThread))
        return;
    const int fd = IceConnectionNumber(connection);
    if (opening)
        LoopWait::Adopt(fd);
    else
        LoopWait::Forget(fd);
}

bool Known(int fd)
{
    return fd == g_wakeUp || std::find(g_adopted.begin(), g_adopted.end(), fd) != g_adopted.end();
}

} // namespace

// A linear search, templated so it serves both const and mutable lists of Registered.
template <typename List> auto LoopWait::FindFd(List& list, int fd)
{
    return std::find_if(list.begin(), list.end(), [fd](const Registered& r) { return r.fd == fd; });
}

int LoopWait::PollThroughSet(GPollFD* fds, unsigned count, int timeout)
{
    if (g_installed && pthread_equal(pthread_self(), g_loopThread))
        return g_installed->Wait(fds, count, timeout);
    return g_glibPoll(fds, count, timeout);
}

std::unique_ptr<LoopWait> LoopWait::Install(int epollFd)
{
    const auto* application = QCoreApplication::instance();
    const auto* dispatcher = QAbstractEventDispatcher::instance();
    if (g_installed || !application || !dispatcher
        || QThread::currentThread() != application->thread()
        || !dispatcher->inherits("QEventDispatcherGlib"))
        return nullptr;
    GMainContext* context = g_main_context_default();
    // Anything but g_poll means the poll function was already replaced, so the replacement is not
    // installed.
    if (g_main_context_get_poll_func(context) != g_poll)
        return nullptr;
    g_glibPoll = g_poll;
    g_loopThread = pthread_self();
    // Once: it reports the connections already open at once, and stays.
    static const bool watchingIce = IceAddConnectionWatch(WatchIceConnection, nullptr) != 0;
    Q_UNUSED(watchingIce);
    std::unique_ptr<LoopWait> wait(new LoopWait(epollFd));
    // Set before the poll function is swapped, so the first call to PollThroughSet already finds
    // the instance.
    g_installed = wait.get();
    g_main_context_set_poll_func(context, PollThroughSet);
    return wait;
}

LoopWait::LoopWait(int epollFd)
    : m_epoll(epollFd)
{
    m_ready.resize(kMaxReady);
}

LoopWait::~LoopWait()
{
    GMainContext* context = g_main_context_default();
    if (g_main_context_get_poll_func(context) == PollThroughSet)
        g_main_context_set_poll_func(context, g_glibPoll);
    g_installed = nullptr;
    // Deletes every loop descriptor from the set and leaves the owner's own registrations in it.
    RegisterOnly({});
}

void LoopWait::Adopt(int fd) { g_adopted.push_back(fd); }

void LoopWait::Forget(int fd)
{
    g_adopted.erase(std::remove(g_adopted.begin(), g_adopted.end(), fd), g_adopted.end());
    if (!g_installed)
        return;
    auto& registered = g_installed->m_registered;
    // Deleting the descriptor from epoll here, before the caller closes it, keeps a later
    // descriptor with the same number from being missed.
    if (const auto it = FindFd(registered, fd); it != registered.end()) {
        epoll_ctl(g_installed->m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        registered.erase(it);
    }
}

LoopWait::Counts LoopWait::WaitCounts() { return g_counts; }

int LoopWait::TakeFound(epoll_event* events, int capacity)
{
    if (m_found.empty())
        return -1;
    // At most capacity events are copied; the list is then emptied, so a second call returns -1
    // until the next wait.
    const int count = std::min(static_cast<int>(m_found.size()), capacity);
    std::copy_n(m_found.begin(), count, events);
    m_found.clear();
    ++g_counts.taken;
    return count;
}

int LoopWait::Wait(GPollFD* fds, unsigned count, int timeout)
{
    // Cleared first so finds from an earlier wait never outlive it.
    m_found.clear();
    if (!Classify(fds, count) || !RegisterOnly(m_wanted)) {
        // Emptied on this path so the owner's own wait on the set sees none of the loop's
        // descriptors.
        RegisterOnly({});
        ++g_counts.polled;
        return g_glibPoll(fds, count, timeout);
    }
    ++g_counts.inSet;
    // Zeroed because Deliver only ORs bits in; the return counts entries with any bit, as poll
    // does.
    for (unsigned i = 0; i < count; ++i)
        fds[i].revents = 0;
    const int ready = epoll_wait(m_epoll, m_ready.data(), kMaxReady, timeout);
    if (ready < 0)
        return -1;
    Deliver(fds, count, ready);
    return static_cast<int>(
        std::count_if(fds, fds + count, [](const GPollFD& fd) { return fd.revents != 0; }));
}

// True only when the set's own descriptor is watched for input and every other non-negative
// descriptor is known. A descriptor listed twice is merged: IN and OUT give one entry with both.
bool LoopWait::Classify(GPollFD* fds, unsigned count)
{
    m_wanted.clear();
    bool ownWatched = false;
    int unknown = -1;
    int unknowns = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int fd = fds[i].fd;
        if (fd == m_epoll) {
            ownWatched = ownWatched || (fds[i].events & G_IO_IN);
            continue;
        }
        // poll passes over negative descriptors.
        if (fd < 0)
            continue;
        if (!Known(fd)) {
            ++unknowns;
            unknown = fd;
            continue;
        }
        const std::uint32_t events = fds[i].events & kWatchable;
        const auto it = FindFd(m_wanted, fd);
        if (it == m_wanted.end())
            m_wanted.push_back({ fd, events });
        else
            it->events |= events;
    }
    if (!ownWatched)
        return false;
    // Exactly one unknown descriptor before the wake-up descriptor is found is probed; on success
    // the pass is repeated so it is counted as known and added to m_wanted.
    if (unknowns == 1 && g_wakeUp < 0 && IsGlibWakeUp(unknown)) {
        g_wakeUp = unknown;
        return Classify(fds, count);
    }
    return unknowns == 0;
}

// Removes first, then adds or modifies: with {5: IN} registered and {5: IN|OUT, 9: IN} wanted, 5
// is modified and 9 added. A failed epoll_ctl returns false at once, and Wait then empties the
// set.
bool LoopWait::RegisterOnly(const std::vector<Registered>& wanted)
{
    for (auto it = m_registered.begin(); it != m_registered.end();) {
        if (FindFd(wanted, it->fd) != wanted.end()) {
            ++it;
            continue;
        }
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->fd, nullptr);
        it = m_registered.erase(it);
    }
    for (const auto& want : wanted) {
        const auto it = FindFd(m_registered, want.fd);
        if (it != m_registered.end() && it->events == want.events)
            continue;
        epoll_event event {};
        event.events = want.events;
        event.data.u64 = kLoopTag | static_cast<std::uint32_t>(want.fd);
        if (it == m_registered.end()) {
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, want.fd, &event) < 0)
                return false;
            m_registered.push_back(want);
        } else {
            if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, want.fd, &event) < 0)
                return false;
            it->events = want.events;
        }
    }
    return true;
}

void LoopWait::Deliver(GPollFD* fds, unsigned count, int ready)
{
    for (int i = 0; i < ready; ++i) {
        const epoll_event& event = m_ready[static_cast<std::size_t>(i)];
        const std::uint64_t data = event.data.u64;
        // Untagged data is the owner's own registration, so the event is kept whole for TakeFound.
        if (!(data & kLoopTag)) {
            m_found.push_back(event);
            continue;
        }
        const int fd = static_cast<int>(data & ~kLoopTag);
        // Every entry with that number is updated, as glib may list one descriptor more than once;
        // an event tagged 7 with IN|HUP gives an entry for 7 that asked IN the bits IN|HUP.
        for (unsigned j = 0; j < count; ++j) {
            if (fds[j].fd == fd)
                fds[j].revents
                    |= static_cast<gushort>(event.events & (fds[j].events | kAlwaysReported));
        }
    }
    if (m_found.empty())
        return;
    // Any find for the owner makes the set's own entry readable, so its source runs and can take
    // the finds.
    for (unsigned j = 0; j < count; ++j) {
        if (fds[j].fd == m_epoll)
            fds[j].revents |= G_IO_IN;
    }
}
