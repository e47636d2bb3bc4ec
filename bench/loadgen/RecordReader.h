#pragma once

#include "common/PortRecord.h"

#include <cstddef>
#include <string>

// The stream of PortOut calls from the server under test: binary records
// from the bench port library, or text lines from the recording build.
class RecordReader {
public:
    // Takes the descriptor, which must be non-blocking.
    RecordReader(int fd, bool binary);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    int Fd() const { return m_fd; }

    // Calls onRecord for every whole record now readable; false at end of stream.
    template <typename F> bool Drain(F&& onRecord)
    {
        for (;;) {
            const Chunk chunk = Read();
            if (chunk != Chunk::Read)
                return chunk == Chunk::WouldBlock;
            std::size_t used = 0;
            PortRecord record;
            while (Next(used, record))
                onRecord(record);
            m_carry.erase(0, used);
        }
    }

private:
    enum class Chunk { Read, WouldBlock, End };
    // Appends what the descriptor holds, one read's worth.
    Chunk Read();
    // The whole record at offset, moving offset past it; false when none is complete.
    bool Next(std::size_t& offset, PortRecord& record) const;

    int m_fd;
    bool m_binary;
    std::string m_carry;
};
