#pragma once

// The Markdown report: the tables of the medians, and the goals as judged.

#include "Goals.h"
#include "Options.h"
#include "Run.h"

#include <optional>
#include <string>

std::string Report(const Options& options, const Runs& runs, const std::optional<Goals>& goals);
