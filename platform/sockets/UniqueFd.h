#pragma once

#include <unistd.h>

#include <utility>

// Owns one descriptor and closes it when it goes; Release() hands it back
// for a close whose failure matters.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd) { UniqueFd old(std::exchange(m_fd, fd)); }

private:
    int m_fd;
};
