/*
 * Turns measured figures into table text, either with fixed decimals or as grouped whole numbers,
 * and shows a dash for NaN.
 */
#include "bench/loadgen/Format.h"

#include <cmath>
#include <cstdio>

std::string Fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Thousands(double value)
{
    if (std::isnan(value))
        return "–";
    const std::string digits = std::to_string(static_cast<long long>(std::llround(value)));
    // Built forwards: GCC 12 warns (-Wrestrict) on inserting into the string.
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: 1234567 gets one before i = 1 and
        // before i = 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}
