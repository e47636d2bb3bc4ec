#pragma once

// Bytes pending on a socket (FIONREAD); 0 when the query fails.
int PendingBytes(int fd);
// The socket's pending error (SO_ERROR), cleared by the query; the query's
// own errno when it fails.
int PendingSocketError(int fd);
