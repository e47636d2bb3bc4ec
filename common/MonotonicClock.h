#pragma once

#include <cstdint>
#include <ctime>

// CLOCK_MONOTONIC in nanoseconds: comparable between the processes of one
// machine, so a port record's time can be set against a test's or the load
// generator's own.
inline int64_t MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t { now.tv_sec } * 1'000'000'000 + now.tv_nsec;
}
