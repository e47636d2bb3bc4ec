#pragma once

#include <cstdint>

// What the bench port library writes for each PortOut call.
struct PortRecord {
    int32_t address;
    int32_t value;
    // CLOCK_MONOTONIC at the call.
    int64_t monotonicNs;
};
static_assert(sizeof(PortRecord) == 16);
