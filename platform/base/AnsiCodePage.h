#pragma once

#include <QString>
#include <string>
#include <string_view>

// 8-bit text with explicit length; may hold zero bytes.
using AnsiString = std::string;

// The Windows ANSI code page 1252, so that bytes from a Windows peer mean
// the same here. The five bytes that 1252 leaves undefined map to the C1
// control of the same number, as Windows does, so every byte round-trips.
QString AnsiToUnicode(std::string_view text);
// Characters outside the code page become '?', as on Windows.
AnsiString UnicodeToAnsi(const QString& text);

// Exception messages are UTF-8; these embed ANSI text into them.
std::string AnsiToUtf8(std::string_view text);
// The same, appended to result.
void AppendAsUtf8(std::string& result, std::string_view text);
