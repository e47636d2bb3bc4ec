#pragma once

#include <cstdint>

// Both builds (real and recording) export this one symbol under the same
// soname, so either can be swapped in at load time.
#define LPT_IO_API __attribute__((visibility("default")))

// Puts the low 8 bits of value on the data lines of the parallel port whose
// base I/O address is address. Throws EPrivilege or EInOutError (Exceptions.h).
extern "C" LPT_IO_API void PortOut(int32_t address, int32_t value);
