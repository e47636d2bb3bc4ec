/*
 * Builds the Markdown report as one string. Report writes, in a fixed order, the preamble, the
 * throughput, latency and idle tables, the start-up and burst lines, the other-work line and, when
 * goals were judged, the goal list. Each figure is a median over a target's runs, read through a
 * field picker. Each ratio is the median of per-run ratios. Targets missing from runs (lean Qt,
 * ser2net) drop their columns and clauses.
 */
#include "bench/loadgen/Report.h"

#include "bench/loadgen/Figures.h"
#include "bench/loadgen/Format.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

void Preamble(std::ostream& out, const Options& options)
{
    out << "Medians of " << options.runs << " runs of " << Fixed(options.seconds, 1)
        << " s per figure (after " << Fixed(options.warmupSeconds, 1)
        << " s warm-up); ratios are medians of each run's ratio to the baseline of "
        << "the same run. Server on "
        << (options.platform == "x" ? "X (Xvfb with openbox, its window shown)"
                                    : "Qt's offscreen platform")
        << ". Generator threads: " << options.threads
        << "; generator and server pinned: " << options.pin
        << "; port records: " << options.recorder << ".\n\n";
}

void ThroughputTable(std::ostream& out, const Options& options, const Runs& runs)
{
    // map::count gives 0 or 1, so these flags tell whether the target ran at all. Its header
    // cells, separator cells and row cells are all added under the same flag, keeping every row
    // the same width.
    const bool haveSer2net = runs.count(Target::Ser2net);
    const bool haveLeanQt = runs.count(Target::LeanQt);
    out << "**Throughput**, code words per second, closed loop (one word in flight per "
           "connection):\n\n";
    out << "| idle | active | Server | baseline | Server/baseline |";
    if (haveLeanQt)
        out << " lean Qt | lean Qt/baseline | Server/lean Qt |";
    if (haveSer2net)
        out << " ser2net | ser2net/baseline |";
    out << "\n|---:|---:|---:|---:|---:|";
    if (haveLeanQt)
        out << "---:|---:|---:|";
    if (haveSer2net)
        out << "---:|---:|";
    out << "\n";
    // One row per (idle, active) pair, idle in the outer loop. For example, idle {0, 1000} and
    // active {1, 8} give rows 0/1, 0/8, 1000/1, 1000/8.
    for (const int idle : options.idle) {
        for (const int active : options.active) {
            // pick reads wordsPerSecond from each run's loop keyed by this pair; MedianOf takes
            // the median across one target's runs.
            const auto pick = LoopField(idle, active, &LoopResult::wordsPerSecond);
            out << "| " << Thousands(idle) << " | " << active << " | "
                << Thousands(MedianOf(runs, Target::Server, pick)) << " | "
                << Thousands(MedianOf(runs, Target::Baseline, pick)) << " | "
                << Fixed(MedianRatio(runs, Target::Server, pick), 2) << " |";
            // The Server/lean Qt column is the median of the Server's ratio to lean Qt in the same
            // run, not the ratio of the two medians shown.
            if (haveLeanQt)
                out << " " << Thousands(MedianOf(runs, Target::LeanQt, pick)) << " | "
                    << Fixed(MedianRatio(runs, Target::LeanQt, pick), 2) << " | "
                    << Fixed(MedianRatio(runs, Target::Server, pick, Target::LeanQt), 2) << " |";
            if (haveSer2net) {
                // ser2net loops exist only under idle 0, so rows with idle connections get two
                // empty cells to keep the column count.
                if (idle == 0)
                    out << " " << Thousands(MedianOf(runs, Target::Ser2net, pick)) << " | "
                        << Fixed(MedianRatio(runs, Target::Ser2net, pick), 2) << " |";
                else
                    out << " | |";
            }
            out << "\n";
        }
    }
}

void LatencyTable(std::ostream& out, const Options& options, const Runs& runs)
{
    out << "\n**Latency** from the client's `send` to the `PortOut` call, µs:\n\n";
    out << "| idle | active | Server p50 | baseline p50 | ratio | Server p99 | baseline p99 | "
           "ratio |\n";
    out << "|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const int idle : options.idle) {
        for (const int active : options.active) {
            // p50 and p99 are picked separately. Each ratio column is a median of per-run ratios,
            // so it need not equal the quotient of the two medians beside it.
            const auto p50 = LoopField(idle, active, &LoopResult::p50Us);
            const auto p99 = LoopField(idle, active, &LoopResult::p99Us);
            out << "| " << Thousands(idle) << " | " << active << " | "
                << Fixed(MedianOf(runs, Target::Server, p50), 1) << " | "
                << Fixed(MedianOf(runs, Target::Baseline, p50), 1) << " | "
                << Fixed(MedianRatio(runs, Target::Server, p50), 2) << " | "
                << Fixed(MedianOf(runs, Target::Server, p99), 1) << " | "
                << Fixed(MedianOf(runs, Target::Baseline, p99), 1) << " | "
                << Fixed(MedianRatio(runs, Target::Server, p99), 2) << " |\n";
        }
    }
}

void IdleTable(std::ostream& out, const Options& options, const Runs& runs)
{
    out << "\n**Idle connections**: resident set growth per connection, the time to open them "
           "all, and the handshakes the kernel retried meanwhile:\n\n";
    const bool haveLeanQt = runs.count(Target::LeanQt);
    out << "| idle | Server bytes | baseline bytes | Server s | baseline s | Server retried | "
           "baseline retried |";
    if (haveLeanQt)
        out << " lean Qt bytes | lean Qt s |";
    out << "\n|---:|---:|---:|---:|---:|---:|---:|" << (haveLeanQt ? "---:|---:|" : "") << "\n";
    for (const int idle : options.idle) {
        // With no idle connections there is no growth per connection or opening time to show, so
        // that level gets no row.
        if (idle == 0)
            continue;
        const auto bytes = IdleField(idle, &RunResult::bytesPerIdle);
        const auto seconds = IdleField(idle, &RunResult::secondsToOpen);
        const auto retried = IdleField(idle, &RunResult::handshakesRetriedToOpen);
        out << "| " << Thousands(idle) << " | " << Fixed(MedianOf(runs, Target::Server, bytes), 0)
            << " | " << Fixed(MedianOf(runs, Target::Baseline, bytes), 0) << " | "
            << Fixed(MedianOf(runs, Target::Server, seconds), 2) << " | "
            << Fixed(MedianOf(runs, Target::Baseline, seconds), 2) << " | "
            << Fixed(MedianOf(runs, Target::Server, retried), 0) << " | "
            << Fixed(MedianOf(runs, Target::Baseline, retried), 0) << " |";
        if (haveLeanQt)
            out << " " << Fixed(MedianOf(runs, Target::LeanQt, bytes), 0) << " | "
                << Fixed(MedianOf(runs, Target::LeanQt, seconds), 2) << " |";
        out << "\n";
    }
}

void StartLine(std::ostream& out, const Runs& runs)
{
    // startMs is one number per run rather than a map by idle count, so a plain lambda serves as
    // the picker.
    auto start = [](const RunResult& run) { return run.startMs; };
    out << "\n**Start to listening**, ms: Server "
        << Fixed(MedianOf(runs, Target::Server, start), 1) << ", baseline "
        << Fixed(MedianOf(runs, Target::Baseline, start), 1) << " (ratio "
        << Fixed(MedianRatio(runs, Target::Server, start), 1) << ")";
    if (runs.count(Target::LeanQt))
        out << ", lean Qt " << Fixed(MedianOf(runs, Target::LeanQt, start), 1);
    out << ".\n";
}

void BurstLine(std::ostream& out, const Options& options, const Runs& runs)
{
    // A burst of zero means no burst was measured, so the line is left out.
    if (options.burst == 0)
        return;
    auto retried = [](const RunResult& run) { return run.burstRetried; };
    auto handshakes = [](const RunResult& run) { return run.burstHandshakesRetried; };
    // kRetriedConnectNs is shown in seconds, divided by 1e9 with one decimal.
    out << "\n**Connect burst**: of " << options.burst
        << " back-to-back connects, those that waited for a retried handshake (at least "
        << Fixed(kRetriedConnectNs / 1e9, 1) << " s): Server "
        << Fixed(MedianOf(runs, Target::Server, retried), 0) << ", baseline "
        << Fixed(MedianOf(runs, Target::Baseline, retried), 0)
        << "; handshakes the kernel retried (SYN and SYN-ACK retransmits): Server "
        << Fixed(MedianOf(runs, Target::Server, handshakes), 0) << ", baseline "
        << Fixed(MedianOf(runs, Target::Baseline, handshakes), 0) << ".\n";
}

void OtherWork(std::ostream& out, const Options& options, const Runs& runs)
{
    // Gathers the foreignCpus of every loop of every run of every target, and sums the runs' noisy
    // counts.
    std::vector<double> foreign;
    int noisy = 0;
    for (const auto& [target, list] : runs) {
        for (const auto& run : list) {
            noisy += run.noisy;
            for (const auto& [key, loop] : run.loops)
                foreign.push_back(loop.foreignCpus);
        }
    }
    // NaN marks a sample over too short a time. These are dropped before the median and maximum.
    // When none are left, the whole line is omitted.
    std::erase_if(foreign, [](double v) { return std::isnan(v); });
    if (foreign.empty())
        return;
    out << "\nOther work on the machine while measuring (CPUs, from /proc/stat less the "
           "measured processes): median "
        << Fixed(Median(foreign), 2) << ", at most "
        << Fixed(*std::max_element(foreign.begin(), foreign.end()), 2)
        << "; figures taken again above " << Fixed(options.maxForeignCpus, 2) << " CPU, up to "
        << options.attempts << " times; " << noisy << " of " << foreign.size()
        << " kept above it.\n";
}

void GoalLine(std::ostream& out, bool met, const std::string& text)
{
    out << "- " << (met ? "met" : "**not met**") << ": " << text << "\n";
}

void GoalList(std::ostream& out, const Options& options, const Goals& goals)
{
    out << "\n**Goals**:\n\n";
    GoalLine(out, goals.throughputMet,
        "throughput at least " + Fixed(kLeastThroughputRatio, 1)
            + " of the baseline's in every case (lowest ratio "
            + Fixed(goals.lowestThroughputRatio, 2) + ")");
    GoalLine(out, goals.latencyMet,
        "99th-percentile latency at most " + Fixed(kMostP99Ratio, 1)
            + " times the baseline's in every case (highest ratio "
            + Fixed(goals.highestP99Ratio, 2) + ")");
    // The lean Qt goal appears only when lean Qt was measured, and the burst goal only when a
    // burst was run.
    if (goals.leanQtMeasured) {
        GoalLine(out, goals.leanQtMet,
            "throughput at least " + Fixed(kLeastLeanQtRatio, 2)
                + " of the lean Qt program's in every case (lowest ratio "
                + Fixed(goals.lowestLeanQtRatio, 2) + ")");
    }
    if (goals.burst > 0) {
        GoalLine(out, goals.burstMet,
            "of " + std::to_string(goals.burst) + " back-to-back connects, no more than "
                + (kMostExtraRetries > 0 ? Fixed(kMostExtraRetries, 0) + " beyond " : std::string())
                + "the baseline's wait for a retried handshake (Server "
                + Fixed(goals.serverRetried, 0) + ", baseline " + Fixed(goals.baselineRetried, 0)
                + ")");
    }
    // With mostIdle zero, none of the three idle-connection goals below is written.
    if (goals.mostIdle == 0)
        return;

    const std::string most = Thousands(goals.mostIdle);
    std::ostringstream changes;
    for (const auto& change : goals.idleChanges) {
        // tellp is zero only before the first entry, so "; " separates entries without leading the
        // list. Change() is scaled to a percentage, e.g. 0.05 prints as 5.0 %.
        changes << (changes.tellp() > 0 ? "; " : "") << change.active
                << " active: " << Fixed(change.ratioAt0, 2) << " and "
                << Fixed(change.ratioAtMost, 2) << ", " << Fixed(change.Change() * 100, 1) << " %";
    }
    GoalLine(out, goals.steadyMet,
        "the Server/baseline throughput ratio with " + most + " idle connections within "
            + Fixed(kMostIdleChange * 100, 0) + " % of the ratio with none (" + changes.str()
            + ")");
    GoalLine(out, goals.memoryMet,
        "at most 2 KiB per idle connection (" + Fixed(goals.bytesPerIdle, 0) + " bytes at " + most
            + ")");
    // acceptFailure is appended after a semicolon only when it is non-empty.
    GoalLine(out, goals.acceptedMet,
        most
            + " concurrent connections accepted, the server started with a soft descriptor limit "
              "of "
            + std::to_string(options.childDescriptorLimit)
            + " (fewest in a run: " + Thousands(goals.fewestAccepted)
            + (goals.acceptFailure.empty() ? "" : "; " + goals.acceptFailure) + ")");
}

} // namespace

std::string Report(const Options& options, const Runs& runs, const std::optional<Goals>& goals)
{
    // The calls below run in report order, all writing into one stream. The goal list is added
    // only when goals holds a value.
    std::ostringstream out;
    Preamble(out, options);
    ThroughputTable(out, options, runs);
    LatencyTable(out, options, runs);
    IdleTable(out, options, runs);
    StartLine(out, runs);
    BurstLine(out, options, runs);
    OtherWork(out, options, runs);
    if (goals)
        GoalList(out, options, *goals);
    return out.str();
}
