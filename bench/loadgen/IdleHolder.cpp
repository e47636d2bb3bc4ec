/*
 * Hands a batch of open connections to a forked child. The child closes every descriptor below its
 * soft limit except those connections and the pipe's read end, then blocks reading the pipe. The
 * parent closes its own copies and empties the caller's vector. Closing the write end in the
 * destructor gives the child end of file, and waitpid then reaps it.
 */
#include "bench/loadgen/IdleHolder.h"

#include "bench/loadgen/Failure.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

IdleHolder::IdleHolder(std::vector<int>& fds)
    : m_count(static_cast<int>(fds.size()))
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        throw SystemFailure("pipe2");
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        throw SystemFailure("fork");
    }
    if (pid == 0) {
        // Keeps nothing else of the generator's: not the other connections,
        // not the servers' record pipes.
        std::vector<int> kept = fds;
        kept.push_back(ends[0]);
        std::sort(kept.begin(), kept.end());
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd) {
            if (!std::binary_search(kept.begin(), kept.end(), fd))
                close(fd);
        }
        // Until the generator releases it, or ends.
        char byte;
        while (read(ends[0], &byte, 1) < 0) { }
        _exit(0);
    }
    close(ends[0]);
    m_release = ends[1];
    m_pid = pid;
    for (const int fd : fds)
        close(fd);
    fds.clear();
}

IdleHolder::~IdleHolder()
{
    close(m_release);
    int status = 0;
    waitpid(m_pid, &status, 0);
}
