#include "Schedule.h"

#include "PortTarget.h"
#include "Progress.h"
#include "Ser2netTarget.h"

#include <map>
#include <utility>
#include <vector>

Runs RunAll(Context& context)
{
    const Options& options = context.options;
    // Start-up first, each on a quiet machine, not after a run's teardown.
    std::map<Target, std::vector<double>> starts;
    for (int run = 1; run <= options.runs; ++run) {
        for (const Target target : options.targets) {
            if (target != Target::Ser2net)
                starts[target].push_back(MeasureStart(context, target, run));
        }
    }
    Runs runs;
    for (int run = 1; run <= options.runs; ++run) {
        for (const Target target : options.targets) {
            Progress("run %d of %d: %s", run, options.runs, Name(target));
            if (target == Target::Ser2net) {
                runs[target].push_back(RunSer2net(context, run));
                continue;
            }
            RunResult result = RunPortTarget(context, target, run);
            result.startMs = starts[target][static_cast<std::size_t>(run - 1)];
            Progress("  %s: start to listening %.1f ms", Name(target), result.startMs);
            runs[target].push_back(std::move(result));
        }
    }
    return runs;
}
