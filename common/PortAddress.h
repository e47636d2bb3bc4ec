#pragma once

// The I/O address of the first parallel port's data register (hex 378): the
// server writes every code word there, and the port library takes it for
// the first port, wherever that port's base is.
inline constexpr int LPT_DATA_PORT = 888;
