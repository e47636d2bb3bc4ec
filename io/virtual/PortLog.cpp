/*
 * Formats the port's record. Opened, Event and Register each print one event into a fixed buffer
 * and pass it to Append, which prefixes realtime nanoseconds and the port name and writes the line
 * with one call to the file that the constructor opened for appending.
 */
#include "io/virtual/PortLog.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int64_t RealtimeNs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Widened to 64 bits before multiplying by 10^9; 2 s and 5 ns give 2000000005.
    return int64_t { now.tv_sec } * 1'000'000'000 + now.tv_nsec;
}

const char* AccessText(int openFlags)
{
    // Only the access bits count; O_RDWR and any other value read as "rw".
    switch (openFlags & O_ACCMODE) {
    case O_RDONLY:
        return "r";
    case O_WRONLY:
        return "w";
    default:
        return "rw";
    }
}

} // namespace

PortLog::PortLog(std::string path, std::string port)
    : m_port(std::move(port))
{
    // O_APPEND puts each write at the current end even while others write; 0644 applies only when
    // the file is created.
    m_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

PortLog::~PortLog()
{
    if (m_fd >= 0)
        close(m_fd);
}

void PortLog::Opened(uint64_t file, int pid, unsigned uid, int openFlags)
{
    char text[96];
    std::snprintf(
        text, sizeof text, "open %" PRIu64 " %d %u %s", file, pid, uid, AccessText(openFlags));
    Append(text);
}

void PortLog::Event(const char* what, uint64_t file)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %" PRIu64, what, file);
    Append(text);
}

void PortLog::Register(const char* what, uint64_t file, uint8_t value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %" PRIu64 " 0x%02x", what, file, value);
    Append(text);
}

void PortLog::Append(const std::string& text)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%" PRId64 " ", RealtimeNs());
    const std::string line = stamp + m_port + " " + text + "\n";
    // A lost line shows in the tests that read it; the port goes on.
    [[maybe_unused]] const ssize_t written = write(m_fd, line.data(), line.size());
}
