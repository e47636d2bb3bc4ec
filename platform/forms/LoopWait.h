#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <sys/epoll.h>

struct _GPollFD;

// Qt's loop on glib waits in poll(2) on the descriptors of its sources, an
// epoll set among them, and whoever owns that set then asks it once more
// what is ready: two system calls where one would do. Installed, the main
// loop waits in epoll_wait on the set itself, the loop's other descriptors
// added to it, and keeps what it found for the owner.
//
// Only descriptors whose number cannot change hands unseen go into the set:
// glib's own wake-up descriptor, which lives as long as the process, and
// those adopted here, which are forgotten before they are closed. Epoll
// drops a closed descriptor silently, so a notifier on a new descriptor of
// the same number would never fire. While any other descriptor is watched
// the loop polls as glib does, and the owner asks the set itself.
class LoopWait {
public:
    // Null unless the main loop runs on glib's default context, this is its
    // thread, and nobody else has replaced glib's poll.
    static std::unique_ptr<LoopWait> Install(int epollFd);
    // glib's poll again, and none of the loop's descriptors left in the set.
    ~LoopWait();
    LoopWait(const LoopWait&) = delete;
    LoopWait& operator=(const LoopWait&) = delete;

    // A descriptor of ours that a notifier of the main loop watches, and
    // that stays ours until it is forgotten, which comes before its close.
    static void Adopt(int fd);
    static void Forget(int fd);

    // What the loop's last wait found for the set's own descriptors, if the
    // owner has changed nothing since (Touch), copied once into events;
    // -1 when the owner has to ask the set.
    int TakeFound(epoll_event* events, int capacity);
    // Something was received, accepted, sent, registered or delivered since
    // the wait: what it found may be out of date.
    void Touch() { m_found.clear(); }

    // Waits that went through the set, those that had to poll, and the
    // finds that the owner took.
    struct Counts {
        std::uint64_t inSet = 0;
        std::uint64_t polled = 0;
        std::uint64_t taken = 0;
    };
    static Counts WaitCounts();

private:
    struct Registered {
        int fd;
        std::uint32_t events;
    };

    explicit LoopWait(int epollFd);
    template <typename List> static auto FindFd(List& list, int fd);
    // glib's poll function while installed.
    static int PollThroughSet(_GPollFD* fds, unsigned count, int timeout);
    int Wait(_GPollFD* fds, unsigned count, int timeout);
    bool Classify(_GPollFD* fds, unsigned count);
    bool RegisterOnly(const std::vector<Registered>& wanted);
    void Deliver(_GPollFD* fds, unsigned count, int ready);

    int m_epoll;
    std::vector<Registered> m_registered;
    std::vector<Registered> m_wanted;
    std::vector<epoll_event> m_found;
    std::vector<epoll_event> m_ready;
};
