#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// Fills the process's descriptor table under a lowered limit. Everything is
// given back when it goes, also when a test fails halfway.
class DescriptorExhaustion {
public:
    explicit DescriptorExhaustion(rlim_t limit)
    {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        rlimit low = m_saved;
        low.rlim_cur = limit;
        m_lowered = setrlimit(RLIMIT_NOFILE, &low) == 0;
        if (!m_lowered)
            return;
        for (int fd; (fd = ::dup(0)) >= 0;)
            m_filler.push_back(fd);
    }
    ~DescriptorExhaustion() { Release(); }
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

    bool Full() const { return m_lowered && !m_filler.empty(); }

    // Lowers the limit to `below`, under the descriptors opened since the
    // ones numbered lower, so that one given back cannot be had again
    // either. Not under the main loop's own: poll() refuses more
    // descriptors than the limit, and the loop would stop.
    bool LeaveNoneFrom(rlim_t below)
    {
        rlimit none = m_saved;
        none.rlim_cur = below;
        return m_lowered && setrlimit(RLIMIT_NOFILE, &none) == 0;
    }

    // True when the limit is back where it was.
    bool Release()
    {
        for (const int fd : m_filler)
            ::close(fd);
        m_filler.clear();
        if (!m_lowered)
            return true;
        m_lowered = false;
        return setrlimit(RLIMIT_NOFILE, &m_saved) == 0;
    }

private:
    rlimit m_saved {};
    bool m_lowered = false;
    std::vector<int> m_filler;
};
