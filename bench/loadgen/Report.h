#pragma once

#include "Options.h"
#include "Run.h"

#include <string>
#include <vector>

struct Goal {
    std::string text;
    bool met;
};

// The Markdown tables of the medians, and the goals.
std::string Report(const Options& options, const Runs& runs, std::vector<Goal>& goals);
