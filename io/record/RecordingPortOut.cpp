/*
 * Stands in for the real PortOut and records each call instead of touching hardware. A single
 * Recorder, created when the library loads, reads its settings from the environment and guards its
 * state with one mutex. Each PortOut either throws the configured failure or takes a monotonic
 * timestamp, optionally appends a text line to the file named by LPT_IO_RECORD, and then keeps the
 * record in memory. Tests read that memory through RecordedPortCalls, and set or clear it with the
 * other exported functions.
 */
#include "io/record/RecordedPortCalls.h"

#include "platform/base/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

class Recorder {
public:
    Recorder()
    {
        // Room for 4096 calls up front, so the first 4096 records need no reallocation.
        m_calls.reserve(4096);
        // A failure given in the environment acts from the very first call, just as
        // SetRecordedPortFailure would.
        if (const char* failure = std::getenv("LPT_IO_RECORD_FAIL"))
            m_failure = failure;
        // Without a path no file is kept. A failed open does not throw here; its error is saved
        // and thrown from AppendLine at the first PortOut.
        if (const char* path = std::getenv("LPT_IO_RECORD"); path && *path) {
            m_filePath = path;
            m_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (m_fd < 0)
                m_fileError = ErrnoText();
        }
    }

    void Record(int32_t address, int32_t value)
    {
        std::lock_guard lock(m_mutex);
        // Checked before the timestamp, so a failing call leaves neither a file line nor a memory
        // record.
        if (!m_failure.empty())
            throw EPrivilege(m_failure);
        const int64_t now = MonotonicNs();
        // The file line is written before the push_back, so when the write throws, the call is
        // missing from memory as well.
        if (!m_filePath.empty())
            AppendLine({ address, value, now });
        m_calls.push_back({ address, value, now });
    }

    std::vector<PortRecord> Calls()
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can iterate it while other threads
        // keep recording.
        return m_calls;
    }

    void Clear()
    {
        std::lock_guard lock(m_mutex);
        // Only the memory is emptied; lines already written to the file stay.
        m_calls.clear();
    }

    void SetFailure(std::string message)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(message);
    }

private:
    // One write() per line, so a reader outside never sees half a line and
    // sees each line as soon as PortOut returns.
    void AppendLine(const PortRecord& call)
    {
        if (m_fd < 0) {
            throw EInOutError("Aufzeichnungsdatei " + m_filePath
                + " konnte nicht geöffnet werden: " + m_fileError);
        }
        const PortRecordLine line = FormatPortRecordLine(call);
        const ssize_t written = write(m_fd, line.text, line.size);
        if (written != static_cast<ssize_t>(line.size)) {
            throw EInOutError("Aufzeichnungsdatei " + m_filePath
                + " konnte nicht beschrieben werden: "
                + (written < 0 ? ErrnoText() : std::string("unvollständig")));
        }
    }

    std::mutex m_mutex;
    std::vector<PortRecord> m_calls;
    std::string m_failure;
    std::string m_filePath;
    std::string m_fileError;
    int m_fd = -1;
};

Recorder& TheRecorder()
{
    // Never destroyed, so calls from static destructors are still recorded.
    static Recorder* recorder = new Recorder;
    return *recorder;
}

// Read the environment at load time, before the program's first call.
[[maybe_unused]] const bool loaded = (TheRecorder(), true);

} // namespace

extern "C" void PortOut(int32_t address, int32_t value) { TheRecorder().Record(address, value); }

std::vector<PortRecord> RecordedPortCalls() { return TheRecorder().Calls(); }

void ClearRecordedPortCalls() { TheRecorder().Clear(); }

void SetRecordedPortFailure(std::string message) { TheRecorder().SetFailure(std::move(message)); }
