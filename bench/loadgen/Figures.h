#pragma once

// One figure across the runs of a target: per run, as a median, and as the
// median of each run's ratio to the baseline of the same run.

#include "bench/loadgen/Run.h"
#include "bench/loadgen/Stats.h"

#include <cmath>
#include <map>
#include <vector>

// A figure of each run, through pick; NaN where the run lacks it.
template <typename Pick> std::vector<double> PerRun(const Runs& runs, Target target, Pick pick)
{
    std::vector<double> values;
    const auto it = runs.find(target);
    if (it == runs.end())
        return values;
    for (const auto& run : it->second)
        values.push_back(pick(run));
    return values;
}

template <typename Pick> double MedianOf(const Runs& runs, Target target, Pick pick)
{
    return Median(PerRun(runs, target, pick));
}

// Median over runs of the run's own ratio to the baseline (or to another
// target of the same runs).
template <typename Pick>
double MedianRatio(const Runs& runs, Target target, Pick pick, Target against = Target::Baseline)
{
    const auto values = PerRun(runs, target, pick);
    const auto base = PerRun(runs, against, pick);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < values.size() && i < base.size(); ++i)
        ratios.push_back(values[i] / base[i]);
    return Median(ratios);
}

// Picks: a closed-loop figure, or one kept per idle level.
inline auto LoopField(int idle, int active, double LoopResult::*field)
{
    return [=](const RunResult& run) {
        const auto it = run.loops.find({ idle, active });
        return it == run.loops.end() ? NAN : it->second.*field;
    };
}

inline auto IdleField(int idle, std::map<int, double> RunResult::*field)
{
    return [=](const RunResult& run) {
        const auto it = (run.*field).find(idle);
        return it == (run.*field).end() ? NAN : it->second;
    };
}
