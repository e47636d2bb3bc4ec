/*
 * Decides from the medians of per-run figures whether the Server met each goal, and fills one
 * Goals value that AllMet later combines. JudgeGoals always compares against the baseline. It
 * compares against the lean Qt program only when that target is among the options, runs the idle
 * checks only when the last idle level is above zero, and runs the burst check only when a burst
 * was set. Each helper writes its own fields of the shared Goals, and JudgeIdle reads mostIdle, so
 * that field must be set before it runs. A group that was never judged keeps its false flags, and
 * AllMet skips it by the same conditions.
 */
#include "bench/loadgen/Goals.h"

#include "bench/loadgen/Figures.h"

#include <algorithm>
#include <climits>

namespace {

void JudgeAgainstBaseline(const Options& options, const Runs& runs, Goals& goals)
{
    goals.throughputMet = true;
    goals.latencyMet = true;
    // NaN ratios are passed over by std::min and std::max, which return their first argument when
    // the comparison is false. If every case is NaN, lowest stays infinite and highest stays 0,
    // while the flags have already failed.
    double lowest = INFINITY, highest = 0;
    for (const int idle : options.idle) {
        for (const int active : options.active) {
            const double t = MedianRatio(
                runs, Target::Server, LoopField(idle, active, &LoopResult::wordsPerSecond));
            const double l
                = MedianRatio(runs, Target::Server, LoopField(idle, active, &LoopResult::p99Us));
            // Written so that a missing figure (NaN) fails.
            if (!(t >= kLeastThroughputRatio))
                goals.throughputMet = false;
            if (!(l <= kMostP99Ratio))
                goals.latencyMet = false;
            lowest = std::min(lowest, t);
            highest = std::max(highest, l);
        }
    }
    goals.lowestThroughputRatio = lowest;
    goals.highestP99Ratio = highest;
}

void JudgeAgainstLeanQt(const Options& options, const Runs& runs, Goals& goals)
{
    goals.leanQtMet = true;
    double lowest = INFINITY;
    for (const int idle : options.idle) {
        for (const int active : options.active) {
            const double t = MedianRatio(runs, Target::Server,
                LoopField(idle, active, &LoopResult::wordsPerSecond), Target::LeanQt);
            // Written so that a missing figure (NaN) fails.
            if (!(t >= kLeastLeanQtRatio))
                goals.leanQtMet = false;
            lowest = std::min(lowest, t);
        }
    }
    goals.lowestLeanQtRatio = lowest;
}

void JudgeIdle(const Options& options, const Runs& runs, Goals& goals)
{
    const int most = goals.mostIdle;
    goals.steadyMet = true;
    for (const int active : options.active) {
        const auto ratioAt = [&](int idle) {
            return MedianRatio(
                runs, Target::Server, LoopField(idle, active, &LoopResult::wordsPerSecond));
        };
        Goals::IdleChange idle;
        idle.active = active;
        // Example: a ratio of 0.95 with no idle connections and 1.02 at the most gives 1.02 / 0.95
        // − 1 ≈ 0.074, which is within kMostIdleChange.
        idle.ratioAt0 = ratioAt(0);
        idle.ratioAtMost = ratioAt(most);
        // Written so that a missing figure (NaN) fails.
        if (!(std::abs(idle.Change()) <= kMostIdleChange))
            goals.steadyMet = false;
        goals.idleChanges.push_back(idle);
    }

    goals.bytesPerIdle = MedianOf(runs, Target::Server, IdleField(most, &RunResult::bytesPerIdle));
    goals.memoryMet = goals.bytesPerIdle <= kMostBytesPerIdle;

    // INT_MAX until the first run lowers it; of the runs that stalled, the failure text of the
    // last one is kept.
    goals.fewestAccepted = INT_MAX;
    for (const auto& run : runs.at(Target::Server)) {
        goals.fewestAccepted = std::min(goals.fewestAccepted, run.mostConnections);
        if (!run.acceptFailure.empty())
            goals.acceptFailure = run.acceptFailure;
    }
    goals.acceptedMet = goals.fewestAccepted >= most;
}

void JudgeBurst(const Runs& runs, Goals& goals)
{
    const auto retried = [](const RunResult& run) { return run.burstRetried; };
    goals.serverRetried = MedianOf(runs, Target::Server, retried);
    goals.baselineRetried = MedianOf(runs, Target::Baseline, retried);
    // Written so that a missing figure (NaN) fails.
    goals.burstMet = goals.serverRetried <= goals.baselineRetried + kMostExtraRetries;
}

} // namespace

bool Goals::AllMet() const
{
    // Idle goals count only when idle connections were measured, and the burst goal only with a
    // burst; otherwise their false defaults are ignored.
    const bool idleMet = mostIdle == 0 || (steadyMet && memoryMet && acceptedMet);
    return throughputMet && latencyMet && (!leanQtMeasured || leanQtMet) && idleMet
        && (burst == 0 || burstMet);
}

std::optional<Goals> JudgeGoals(const Options& options, const Runs& runs)
{
    // The runs.at(Target::Server) in JudgeIdle relies on this check.
    if (!runs.count(Target::Server) || !runs.count(Target::Baseline))
        return std::nullopt;
    Goals goals;
    JudgeAgainstBaseline(options, runs, goals);
    goals.leanQtMeasured = std::find(options.targets.begin(), options.targets.end(), Target::LeanQt)
        != options.targets.end();
    if (goals.leanQtMeasured)
        JudgeAgainstLeanQt(options, runs, goals);
    goals.mostIdle = options.idle.back();
    if (goals.mostIdle > 0)
        JudgeIdle(options, runs, goals);
    goals.burst = options.burst;
    if (goals.burst > 0)
        JudgeBurst(runs, goals);
    return goals;
}
