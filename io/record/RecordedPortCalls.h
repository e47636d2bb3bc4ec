#pragma once

// In-process view of the recording build of libio.so, which stands in for
// the real one in tests and touches no hardware.

#include "common/PortRecord.h"
#include "io/PortOut.h"

#include <string>
#include <vector>

// Calls in the order PortOut received them.
LPT_IO_API std::vector<PortRecord> RecordedPortCalls();
LPT_IO_API void ClearRecordedPortCalls();
// Non-empty: every later PortOut throws EPrivilege(message) and records nothing.
LPT_IO_API void SetRecordedPortFailure(std::string message);
