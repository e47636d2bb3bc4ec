#pragma once

#include "common/PortRecord.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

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

    // One read's worth: appends every record it completes to taken; false
    // at end of stream. Several threads may take at once; each gets whole
    // records, and the next read goes on meanwhile.
    bool Take(std::vector<PortRecord>& taken);

private:
    enum class Chunk { Read, WouldBlock, End };
    // Appends what the descriptor holds, one read's worth.
    Chunk Read();
    // The whole record at offset, moving offset past it; false when none is complete.
    bool Next(std::size_t& offset, PortRecord& record) const;

    int m_fd;
    bool m_binary;
    std::mutex m_reading;
    std::string m_carry;
};
