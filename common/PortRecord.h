#pragma once

#include "common/MonotonicClock.h"

#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

// One PortOut call as the port libraries that stand in for the real one
// report it: the bench's streams these 16 bytes, the recording one writes
// a text line "address value monotonic_ns\n".
struct PortRecord {
    int32_t address;
    int32_t value;
    // MonotonicNs() at the call.
    int64_t monotonicNs;
};
static_assert(sizeof(PortRecord) == 16);

struct PortRecordLine {
    char text[64];
    std::size_t size;
};

// The record's text line, line feed included.
inline PortRecordLine FormatPortRecordLine(const PortRecord& record)
{
    PortRecordLine line {};
    const int size = std::snprintf(line.text, sizeof line.text,
        "%" PRId32 " %" PRId32 " %" PRId64 "\n", record.address, record.value, record.monotonicNs);
    line.size = static_cast<std::size_t>(size);
    return line;
}

// A text line without its line feed: three decimal numbers, one blank
// between them, the time not negative. Anything else is no record.
inline std::optional<PortRecord> ParsePortRecordLine(std::string_view line)
{
    PortRecord record {};
    const char* at = line.data();
    const char* const end = at + line.size();
    const auto number = [&](auto& value) {
        const auto [next, error] = std::from_chars(at, end, value);
        at = next;
        return error == std::errc();
    };
    const auto blank = [&] { return at != end && *at++ == ' '; };
    if (!number(record.address) || !blank() || !number(record.value) || !blank())
        return std::nullopt;
    if (at != end && *at == '-')
        return std::nullopt;
    if (!number(record.monotonicNs) || at != end)
        return std::nullopt;
    return record;
}

// Every line of a record file's text, in order; nothing when a line is no
// record or the last one has no line feed.
inline std::optional<std::vector<PortRecord>> ParsePortRecords(std::string_view text)
{
    std::vector<PortRecord> records;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::optional<PortRecord> record = ParsePortRecordLine(text.substr(0, end));
        if (!record)
            return std::nullopt;
        records.push_back(*record);
        text.remove_prefix(end + 1);
    }
    return records;
}
