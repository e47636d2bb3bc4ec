#pragma once

#include "platform/base/AnsiCodePage.h"

#include <cstdint>

// A code word's value: decimal with optional sign, or hexadecimal after
// "$", "x", "X", "0x" or "0X", after leading blanks; nothing may follow the
// digits. Raises EConvertError "'%s' ist kein gültiger Integerwert".
std::int32_t TextToInteger(const AnsiString& text);
