#pragma once

// The servers that call PortOut: Server and the baseline.

#include "bench/loadgen/Run.h"

#include <map>
#include <vector>

// Start to listening alone, with nothing else going on.
double MeasureStart(Context& context, Target target, int run);
// Memory per idle connection and the closed-loop figures at each idle level,
// for every target given, all running at once: each figure of one is taken
// right after the same figure of the one before, so that the machine's drift
// over a run lands on all of them alike. When one stops accepting, nothing
// more is measured. startMs is left to MeasureStart.
std::map<Target, RunResult> RunPortTargets(
    Context& context, const std::vector<Target>& targets, int run);
