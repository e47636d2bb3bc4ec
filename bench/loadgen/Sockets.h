#pragma once

// The generator's own connections to a server under test: opened without
// overflowing its accept queue, and counted on the server's side.

#include "bench/loadgen/Probes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <sys/types.h>
#include <vector>

// The server stopped taking connections: a finding, not a fault of the generator.
struct AcceptStalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A non-blocking connect to 127.0.0.1:port; the descriptor.
int StartConnect(int port);
// Until the connections from index from on have completed.
void WaitConnected(const std::vector<int>& fds, std::size_t from, int64_t timeoutNs);
// Closes the last ones until keep are left.
void CloseAll(std::vector<int>& fds, std::size_t keep = 0);

// Opens count more connections to the listener on port, never more than a
// few waiting for the server to accept them.
void OpenPaced(ListenerProbe& probe, pid_t pid, int port, int count, std::vector<int>& fds);
// Until the server holds at least (or, closing, at most) this many descriptors.
void WaitDescriptors(pid_t pid, int wanted, bool atLeast, int64_t timeoutNs = 20 * kSecond);
// The server's descriptors once it has stopped opening any for 100 ms.
int StableDescriptors(pid_t pid);
