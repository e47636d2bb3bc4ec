// The port library for the load generator: no hardware, no file, nothing
// kept in memory. Each call goes to the generator at once as one binary
// record on the pipe whose descriptor LPT_BENCH_PORT_FD names, so the
// generator is woken by the call itself and the server's memory does not
// grow with the number of calls.

#include "common/PortRecord.h"
#include "io/PortOut.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

int ReadOutputFd()
{
    const char* text = std::getenv("LPT_BENCH_PORT_FD");
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    return *end == '\0' && fd >= 0 ? static_cast<int>(fd) : -1;
}

// Read at load time, before the program's first call.
const int g_outputFd = ReadOutputFd();

} // namespace

extern "C" void PortOut(int32_t address, int32_t value)
{
    const PortRecord record { address, value, MonotonicNs() };
    if (g_outputFd < 0)
        return;
    // A pipe never splits a write of at most PIPE_BUF bytes.
    while (write(g_outputFd, &record, sizeof record) < 0 && errno == EINTR) { }
}
