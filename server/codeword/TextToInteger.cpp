/*
 * Parses a code word into a signed 32-bit value and throws EConvertError, quoting the whole text,
 * when it does not parse. Parse skips leading blanks, picks decimal or hexadecimal by the first
 * character and hands the rest to DecimalNumber or HexNumber. Each returns nothing on empty
 * digits, any stray character or overflow, and that nothing becomes the exception.
 */
#include "server/codeword/TextToInteger.h"

#include "platform/base/Exceptions.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::optional<std::uint32_t> DecimalDigits(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        // The check before multiplying keeps the value at most 2147483649, which fits the unsigned
        // type: "2147483648" reaches 214748364 before its last digit and passes, while
        // "21474836480" stops at its last digit. The signed range is left to DecimalNumber.
        if (c < '0' || c > '9' || value > 214748364u)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> HexNumber(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        // The same guard for hex: above 0xFFFFFFF another digit would overflow, so nine
        // significant digits fail, but leading zeros do not count.
        if (digit < 0 || value > 0xFFFFFFFu)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // The 32-bit pattern, read as signed: $FFFFFFFF is -1.
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> DecimalNumber(std::string_view digits, bool negative)
{
    const auto value = DecimalDigits(digits);
    if (!value)
        return std::nullopt;
    if (negative) {
        // 2147483648 passes only with a minus sign: "-2147483648" gives the smallest int32, while
        // "+2147483648" and "2147483648" fail.
        if (*value > 2147483648u)
            return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(*value));
    }
    if (*value > 2147483647u)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int32_t> Parse(std::string_view text)
{
    // Only blanks are skipped: a leading tab fails, and so does empty or all-blank text.
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = text.substr(start);
    switch (rest[0]) {
    case '-':
        return DecimalNumber(rest.substr(1), true);
    case '+':
        return DecimalNumber(rest.substr(1), false);
    case '$':
    case 'x':
    case 'X':
        return HexNumber(rest.substr(1));
    // With a leading zero, "0" alone is 0, "0x1F" is 31, "012" is decimal 12, "0x" without digits
    // fails, and "0-5" fails because '-' is no digit.
    case '0':
        if (rest.size() == 1)
            return 0;
        if (rest[1] == 'x' || rest[1] == 'X')
            return HexNumber(rest.substr(2));
        return DecimalNumber(rest.substr(1), false);
    default:
        return DecimalNumber(rest, false);
    }
}

} // namespace

std::int32_t TextToInteger(const AnsiString& text)
{
    if (const auto value = Parse(text))
        return *value;
    // Built in place: the text may be megabytes.
    std::string message = "'";
    message.reserve(text.size() + 64);
    AppendAsUtf8(message, text);
    message += "' ist kein gültiger Integerwert";
    throw EConvertError(std::move(message));
}
