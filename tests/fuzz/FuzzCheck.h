#pragma once

// What the fuzz targets share: failing loudly with the input, and reference
// models written apart from the code under test, so that a fault in the
// platform layer or the server cannot hide behind the same fault here.

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string Printable(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

// abort() so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const std::string& what, std::string_view input)
{
    std::fprintf(stderr, "fuzz check failed: %s\n  input (%zu bytes): \"%s\"\n", what.c_str(),
        input.size(), Printable(input).c_str());
    std::abort();
}

// The accepted forms of a code word, found by matching whole patterns and
// reading the digits in 64 bits, unlike the server's digit-by-digit checks.
inline std::optional<std::int32_t> ReferenceInteger(std::string_view text)
{
    const auto isDecimal = [](char c) { return c >= '0' && c <= '9'; };
    const auto isHex
        = [&](char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    const auto allOf = [](std::string_view digits, auto predicate) {
        if (digits.empty())
            return false;
        for (const char c : digits) {
            if (!predicate(c))
                return false;
        }
        return true;
    };
    const auto significant = [](std::string_view digits) {
        const auto first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };

    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    const std::string_view rest = text.substr(start);

    for (const std::string_view prefix : { "0x", "0X", "$", "x", "X" }) {
        if (rest.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view digits = rest.substr(prefix.size());
        if (!allOf(digits, isHex))
            return std::nullopt;
        const std::string_view kept = significant(digits);
        if (kept.size() > 8)
            return std::nullopt;
        const std::uint64_t value = kept.empty() ? 0 : std::stoull(std::string(kept), nullptr, 16);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    const bool negative = !rest.empty() && rest[0] == '-';
    const bool hasSign = !rest.empty() && (rest[0] == '-' || rest[0] == '+');
    const std::string_view digits = rest.substr(hasSign ? 1 : 0);
    if (!allOf(digits, isDecimal))
        return std::nullopt;
    const std::string_view kept = significant(digits);
    if (kept.size() > 10)
        return std::nullopt;
    const std::int64_t magnitude = kept.empty() ? 0 : std::stoll(std::string(kept));
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < -2147483648LL || value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Code page 1252 as the C library's converter knows it; the five bytes it
// leaves undefined stand for the C1 control of the same number.
inline const std::array<char32_t, 256>& ReferenceCodePage()
{
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> result {};
        const iconv_t converter = iconv_open("UTF-32LE", "CP1252");
        if (converter == reinterpret_cast<iconv_t>(-1))
            Fail("iconv has no CP1252", {});
        int undefined = 0;
        for (int byte = 0; byte < 256; ++byte) {
            char in = static_cast<char>(byte);
            unsigned char out[4] {};
            char* inPointer = &in;
            char* outPointer = reinterpret_cast<char*>(out);
            std::size_t inLeft = 1;
            std::size_t outLeft = sizeof out;
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft)
                == static_cast<std::size_t>(-1)) {
                result[static_cast<std::size_t>(byte)] = static_cast<char32_t>(byte);
                ++undefined;
            } else {
                result[static_cast<std::size_t>(byte)]
                    = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
            }
        }
        iconv_close(converter);
        if (undefined != 5)
            Fail("iconv's CP1252 does not leave exactly five bytes undefined", {});
        return result;
    }();
    return table;
}

inline std::string ReferenceUtf8(std::string_view ansi)
{
    std::string out;
    for (const char c : ansi) {
        const char32_t code = ReferenceCodePage()[static_cast<unsigned char>(c)];
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

inline std::string ReferenceRejection(std::string_view text)
{
    // Appended in place: GCC 12 warns falsely (-Wrestrict) at -O3 on a
    // literal + std::string.
    std::string message(1, '\'');
    message += ReferenceUtf8(text);
    message += "' ist kein gültiger Integerwert";
    return message;
}

} // namespace fuzz
