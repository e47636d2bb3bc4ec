#pragma once

#include "platform/base/Exceptions.h"

#include <string>
#include <string_view>

// The system's text for an error code, in the language of the user's locale,
// with trailing blanks, control characters and periods removed. Positive codes
// are errno values, negative ones resolver (getaddrinfo) codes.
std::string SystemErrorText(int code);

// "Windows-Socket-Fehler: %s (%d), auf API '%s'"
ESocketError SocketApiError(int code, std::string_view api);
// "Asynchroner Socket-Fehler %d"
ESocketError AsyncSocketError(int code);
// A socket component's setting changed while it is active.
ESocketError SocketActiveError();
// socket() refused a new socket.
ESocketError NoNewSocketError();

bool IsWouldBlock(int code);

// Raises SocketApiError for a failed call, with would-block counting as success.
int CheckSocketResult(int result, std::string_view api);
