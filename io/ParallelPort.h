#pragma once

#include <cstdint>

struct parport;

// Finds the port with this base I/O address (888: else the first port the
// system lists), opens and claims it, or gives the one already claimed.
// Throws EPrivilege or EInOutError; on failure nothing stays open.
// Not reentrant: callers serialise.
parport* OpenClaimedPort(int32_t address);
