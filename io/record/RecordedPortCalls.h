#pragma once

// In-process view of the recording build of libio.so, which stands in for
// the real one in tests and touches no hardware.

#include "PortOut.h"

#include <cstdint>
#include <string>
#include <vector>

struct PortCall {
    int32_t address;
    int32_t value;
    // CLOCK_MONOTONIC, comparable with other processes on the same machine.
    int64_t monotonicNs;
};

// Calls in the order PortOut received them.
LPT_IO_API std::vector<PortCall> RecordedPortCalls();
LPT_IO_API void ClearRecordedPortCalls();
// Non-empty: every later PortOut throws EPrivilege(message) and records nothing.
LPT_IO_API void SetRecordedPortFailure(std::string message);
