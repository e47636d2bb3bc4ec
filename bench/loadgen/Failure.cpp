/*
 * Builds the generator's runtime_error values, and SystemFailure appends errno's text.
 */
#include "bench/loadgen/Failure.h"

#include <cerrno>
#include <cstring>

std::runtime_error Failure(const std::string& what) { return std::runtime_error(what); }

std::runtime_error SystemFailure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}
