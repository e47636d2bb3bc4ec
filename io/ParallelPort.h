#pragma once

#include <cstdint>

struct parport;

// Finds the port with this base I/O address, opens and claims it.
// Throws EPrivilege or EInOutError; on failure nothing stays open.
parport* OpenClaimedPort(int32_t address);
