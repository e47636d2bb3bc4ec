#pragma once

// Every kind of message that reaches a socket object through its window.

// Notifications, as asynchronous sockets report them; also the bits of the
// mask that asks for them. There is no write notification (AsyncSelect).
enum SocketNotification : unsigned {
    FD_READ = 1u << 0,
    FD_ACCEPT = 1u << 3,
    FD_CONNECT = 1u << 4,
    FD_CLOSE = 1u << 5,
};

// A message that asks a socket object to release itself.
inline constexpr unsigned kReleaseMessage = 1u << 16;
// Completion of an asynchronous host lookup.
inline constexpr unsigned kLookupMessage = 1u << 17;
