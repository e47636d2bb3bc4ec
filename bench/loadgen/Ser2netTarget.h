#pragma once

// ser2net, one TCP port per pseudo-terminal held by the generator:
// throughput only, without idle connections.

#include "bench/loadgen/Run.h"

RunResult RunSer2net(Context& context, int run);
