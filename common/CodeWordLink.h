#pragma once

// The one link between Client and Server: a TCP port on all IPv4 addresses.
inline constexpr int CODE_WORD_PORT = 10024;
inline constexpr int LISTEN_BACKLOG = 5;
