#pragma once

#include <string>

// A dash for NaN, so that a missing figure stays visible in a table.
std::string Fixed(double value, int decimals);
// Rounded to a whole number, with thousands separators: 10,000.
std::string Thousands(double value);
