#pragma once

#include <sys/socket.h>

// The one link between Client and Server: a TCP port on all IPv4 addresses.
inline constexpr int CODE_WORD_PORT = 10024;
// Connections the kernel may hold for the Server until it accepts them: as
// many as it allows (net.core.somaxconn caps it, 4096 by default). Peers
// that come in a burst, or while the Server is held up, wait there. A full
// queue drops their handshakes, so that a connect waits a second or more,
// or answers them with SYN cookies, and then drops the word such a peer
// believes it has sent.
inline constexpr int LISTEN_BACKLOG = SOMAXCONN;
