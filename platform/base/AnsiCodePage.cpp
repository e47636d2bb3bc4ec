/*
 * Converts between single-byte ANSI text and Qt's UTF-16 strings, and writes ANSI text straight
 * into UTF-8. Bytes below 0x80 and from 0xA0 up map to the code unit of the same value, and only
 * the 32 bytes from 0x80 to 0x9F go through the table. AppendAsUtf8 copies ASCII runs found by
 * EndOfAscii in bulk and encodes every other byte as two or three UTF-8 bytes.
 */
#include "platform/base/AnsiCodePage.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Eight code points a line, as code page tables are read.
// clang-format off
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

char16_t ToUnicode(unsigned char byte)
{
    // Only this range differs from the identity mapping; for example, byte 0x85 reads table entry
    // 5.
    if (byte >= 0x80 && byte < 0xA0)
        return kHighControls[byte - 0x80];
    return byte;
}

// Reverses ToUnicode by a linear search of the 32 entries, giving 0x80 plus the index found; units
// not in the table, surrogates among them, become '?'.
char ToAnsi(char16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Eight bytes at a time: texts from the network can be megabytes of digits.
std::size_t EndOfAscii(std::string_view text, std::size_t from)
{
    // A word with any byte's top bit set holds at least one non-ASCII byte.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::size_t i = from;
    // memcpy reads unaligned words without breaking aliasing rules; the loop stops at the first
    // word with a high byte, or when fewer than eight bytes remain.
    for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & kHighBits)
            break;
    }
    // Finishes the tail and finds the exact byte in the word that stopped the loop. In a 20-byte
    // text whose byte 13 is high, the words at 0 and 8 are tested and the one at 8 breaks; bytes 8
    // to 12 pass and the result is 13.
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

QString AnsiToUnicode(std::string_view text)
{
    // Each byte gives exactly one UTF-16 unit, so the string is sized once and filled in place.
    QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* out = result.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = QChar(ToUnicode(static_cast<unsigned char>(text[i])));
    return result;
}

AnsiString UnicodeToAnsi(const QString& text)
{
    AnsiString result;
    // At most one byte per UTF-16 unit; each surrogate pair makes the result one byte shorter.
    result.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A surrogate pair is one character and becomes one '?'.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        result.push_back(ToAnsi(unit));
    }
    return result;
}

std::string AnsiToUtf8(std::string_view text)
{
    std::string result;
    AppendAsUtf8(result, text);
    return result;
}

void AppendAsUtf8(std::string& result, std::string_view text)
{
    // Straight to UTF-8, with no UTF-16 copy between: a text can be megabytes.
    result.reserve(result.size() + text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII is the same bytes in both.
        const std::size_t ascii = EndOfAscii(text, i);
        // The run before the next high byte, which may be empty.
        result.append(text.substr(i, ascii - i));
        if (ascii == text.size())
            break;
        i = ascii + 1;
        const char16_t unit = ToUnicode(static_cast<unsigned char>(text[ascii]));
        // Every unit ToUnicode yields is below 0x10000, so two or three bytes suffice. 0xE9 gives
        // 0xC3 0xA9, and table entries from 0x800 up take three bytes.
        if (unit < 0x800) {
            result.push_back(static_cast<char>(0xC0 | unit >> 6));
            result.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xE0 | unit >> 12));
            result.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
}
