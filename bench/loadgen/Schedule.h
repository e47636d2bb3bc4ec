#pragma once

// The order of the measurements: every start-up first, then the runs, each
// starting every target afresh.

#include "bench/loadgen/Run.h"

Runs RunAll(Context& context);
