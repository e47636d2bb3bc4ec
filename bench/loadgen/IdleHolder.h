#pragma once

// Idle connections held by a process of their own: both servers' idle
// connections together are more than one process may hold on a stock
// system, so each batch the generator opens is handed to a child that only
// keeps them open until it is released.

#include <sys/types.h>
#include <vector>

class IdleHolder {
public:
    // Takes the descriptors over; the caller's copies are closed.
    explicit IdleHolder(std::vector<int>& fds);
    // Closes them all, and waits until the holder has ended.
    ~IdleHolder();
    IdleHolder(const IdleHolder&) = delete;
    IdleHolder& operator=(const IdleHolder&) = delete;

    int Count() const { return m_count; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    int m_count = 0;
};
