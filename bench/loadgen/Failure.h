#pragma once

#include <stdexcept>
#include <string>

std::runtime_error Failure(const std::string& what);
// With the text of errno appended.
std::runtime_error SystemFailure(const std::string& what);
