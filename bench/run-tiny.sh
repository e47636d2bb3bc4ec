#!/usr/bin/env bash
# The whole benchmark once, with tiny parameters: checks that every part
# still runs, not how fast. Exits non-zero when anything fails to run.
# Usage: bench/run-tiny.sh [build preset, default release]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
# The benchmark's own packages (ser2net, Google Benchmark) beside the tests'.
scripts/install-packages.sh bench

cmake --preset "$preset" -DLPT_BUILD_BENCH=ON >/dev/null
cmake --build --preset "$preset" --target lpt_bench

bin=build/$preset/bench
"$bin/tst_loadgen_goals" -silent
# Without ser2net the generator says so and measures the rest.
"$bin/lpt_loadgen" --runs=1 --active=1,4 --idle=0,100 --words=300 --seconds=1 --warmup=0.05 \
    --burst=30
# The deployment's setting: an X server of its own, the windows of the Server
# and the lean Qt program shown.
"$bin/lpt_loadgen" --platform=x --targets=server,baseline,leanqt --runs=1 --active=1,4 --idle=0 \
    --words=300 --seconds=1 --warmup=0.05 --burst=30

if [[ -x $bin/lpt_microbench ]]; then
    QT_QPA_PLATFORM=offscreen "$bin/lpt_microbench" --benchmark_min_time=0.01
fi
echo "run-tiny: every part of the benchmark ran"
