#pragma once

// The servers that call PortOut: Server and the baseline.

#include "Run.h"

// Start to listening alone, with nothing else going on.
double MeasureStart(Context& context, Target target, int run);
// Memory per idle connection and the closed-loop figures at each idle level;
// startMs is left to MeasureStart.
RunResult RunPortTarget(Context& context, Target target, int run);
