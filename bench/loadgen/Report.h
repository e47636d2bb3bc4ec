#pragma once

// The Markdown report: the tables of the medians, and the goals as judged.

#include "bench/loadgen/Goals.h"
#include "bench/loadgen/Options.h"
#include "bench/loadgen/Run.h"

#include <optional>
#include <string>

std::string Report(const Options& options, const Runs& runs, const std::optional<Goals>& goals);
