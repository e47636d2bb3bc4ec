/*
 * Drives every measurement. First, for each run, the start-up time of each target other than
 * ser2net is measured, so each start happens on a quiet machine and not after a teardown. Then
 * each run measures all port targets together through RunPortTargets, followed by ser2net alone.
 * Each result takes its start time from the first pass and is appended to runs in run order.
 */
#include "bench/loadgen/Schedule.h"

#include "bench/loadgen/PortTarget.h"
#include "bench/loadgen/Progress.h"
#include "bench/loadgen/Ser2netTarget.h"

#include <map>
#include <string>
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
    std::vector<Target> portTargets;
    for (const Target target : options.targets) {
        if (target != Target::Ser2net)
            portTargets.push_back(target);
    }
    // This is true only when targets lists Ser2net, since those are the only entries left out of
    // portTargets.
    const bool ser2net = portTargets.size() < options.targets.size();
    for (int run = 1; run <= options.runs; ++run) {
        if (!portTargets.empty()) {
            std::string names;
            for (const Target target : portTargets)
                names += std::string(names.empty() ? "" : " and ") + Name(target);
            Progress("run %d of %d: %s", run, options.runs, names.c_str());
            for (auto& [target, result] : RunPortTargets(context, portTargets, run)) {
                // starts[target] holds one entry per run, in run order, so run 2 reads index 1.
                result.startMs = starts[target][static_cast<std::size_t>(run - 1)];
                Progress("  %s: start to listening %.1f ms", Name(target), result.startMs);
                runs[target].push_back(std::move(result));
            }
        }
        if (ser2net) {
            Progress("run %d of %d: %s", run, options.runs, Name(Target::Ser2net));
            runs[Target::Ser2net].push_back(RunSer2net(context, run));
        }
    }
    return runs;
}
