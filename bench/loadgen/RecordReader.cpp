/*
 * Turns a non-blocking descriptor into PortRecords. Take reads one chunk into m_carry under a
 * mutex, then Next walks the whole records at its front: fixed-size binary copies, or
 * newline-ended text lines. The consumed prefix is then erased, so a record split across two reads
 * is completed by a later Take.
 */
#include "bench/loadgen/RecordReader.h"

#include "bench/loadgen/Failure.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

RecordReader::RecordReader(int fd, bool binary)
    : m_fd(fd)
    , m_binary(binary)
{
}

RecordReader::~RecordReader() { close(m_fd); }

RecordReader::Chunk RecordReader::Read()
{
    for (;;) {
        char chunk[65536];
        const ssize_t length = read(m_fd, chunk, sizeof chunk);
        if (length < 0) {
            // Only an interrupted read is retried; EAGAIN means the descriptor is drained for now,
            // and any other error throws.
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return Chunk::WouldBlock;
            throw SystemFailure("reading port records");
        }
        if (length == 0)
            return Chunk::End;
        m_carry.append(chunk, static_cast<std::size_t>(length));
        return Chunk::Read;
    }
}

bool RecordReader::Take(std::vector<PortRecord>& taken)
{
    const std::lock_guard lock(m_reading);
    const Chunk chunk = Read();
    // WouldBlock gives true with nothing taken, so the caller keeps polling; only End gives false.
    if (chunk != Chunk::Read)
        return chunk == Chunk::WouldBlock;
    std::size_t used = 0;
    PortRecord record;
    while (Next(used, record))
        taken.push_back(record);
    m_carry.erase(0, used);
    return true;
}

bool RecordReader::Next(std::size_t& offset, PortRecord& record) const
{
    if (m_binary) {
        // A partial binary record stays in m_carry until a later read completes it.
        if (m_carry.size() - offset < sizeof(PortRecord))
            return false;
        std::memcpy(&record, m_carry.data() + offset, sizeof record);
        offset += sizeof record;
        return true;
    }
    // A text line without its newline yet is left for the next Take; a complete line that does not
    // parse throws rather than being skipped.
    const auto end = m_carry.find('\n', offset);
    if (end == std::string::npos)
        return false;
    const std::string_view line(m_carry.data() + offset, end - offset);
    const std::optional<PortRecord> parsed = ParsePortRecordLine(line);
    if (!parsed)
        throw Failure("unreadable record line: " + std::string(line));
    record = *parsed;
    offset = end + 1;
    return true;
}
