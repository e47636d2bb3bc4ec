#include "Report.h"

#include "Figures.h"
#include "Format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

std::string Report(const Options& options, const Runs& runs, std::vector<Goal>& goals)
{
    std::ostringstream out;
    const bool haveServer = runs.count(Target::Server);
    const bool haveBaseline = runs.count(Target::Baseline);
    const bool haveSer2net = runs.count(Target::Ser2net);
    out << "Medians of " << options.runs << " runs of " << Fixed(options.seconds, 1)
        << " s per figure (after " << Fixed(options.warmupSeconds, 1)
        << " s warm-up); ratios are medians of each run's ratio to the baseline of "
        << "the same run. Generator and server pinned: " << options.pin
        << "; port records: " << options.recorder << ".\n\n";

    out << "**Throughput**, code words per second, closed loop (one word in flight per "
           "connection):\n\n";
    out << "| idle | active | Server | baseline | Server/baseline |";
    if (haveSer2net)
        out << " ser2net | ser2net/baseline |";
    out << "\n|---:|---:|---:|---:|---:|";
    if (haveSer2net)
        out << "---:|---:|";
    out << "\n";
    for (const int idle : options.idle) {
        for (const int active : options.active) {
            const auto pick = LoopField(idle, active, &LoopResult::wordsPerSecond);
            out << "| " << Thousands(idle) << " | " << active << " | "
                << Thousands(MedianOf(runs, Target::Server, pick)) << " | "
                << Thousands(MedianOf(runs, Target::Baseline, pick)) << " | "
                << Fixed(MedianRatio(runs, Target::Server, pick), 2) << " |";
            if (haveSer2net) {
                if (idle == 0)
                    out << " " << Thousands(MedianOf(runs, Target::Ser2net, pick)) << " | "
                        << Fixed(MedianRatio(runs, Target::Ser2net, pick), 2) << " |";
                else
                    out << " | |";
            }
            out << "\n";
        }
    }

    out << "\n**Latency** from the client's `send` to the `PortOut` call, µs:\n\n";
    out << "| idle | active | Server p50 | baseline p50 | ratio | Server p99 | baseline p99 | "
           "ratio |\n";
    out << "|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const int idle : options.idle) {
        for (const int active : options.active) {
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

    out << "\n**Idle connections**: resident set growth per connection, and the time to open them "
           "all:\n\n";
    out << "| idle | Server bytes | baseline bytes | Server s | baseline s "
           "|\n|---:|---:|---:|---:|---:|\n";
    for (const int idle : options.idle) {
        if (idle == 0)
            continue;
        auto bytes = [=](const RunResult& run) {
            const auto it = run.bytesPerIdle.find(idle);
            return it == run.bytesPerIdle.end() ? NAN : it->second;
        };
        auto seconds = [=](const RunResult& run) {
            const auto it = run.secondsToOpen.find(idle);
            return it == run.secondsToOpen.end() ? NAN : it->second;
        };
        out << "| " << Thousands(idle) << " | " << Fixed(MedianOf(runs, Target::Server, bytes), 0)
            << " | " << Fixed(MedianOf(runs, Target::Baseline, bytes), 0) << " | "
            << Fixed(MedianOf(runs, Target::Server, seconds), 2) << " | "
            << Fixed(MedianOf(runs, Target::Baseline, seconds), 2) << " |\n";
    }

    auto start = [](const RunResult& run) { return run.startMs; };
    out << "\n**Start to listening**, ms: Server "
        << Fixed(MedianOf(runs, Target::Server, start), 1) << ", baseline "
        << Fixed(MedianOf(runs, Target::Baseline, start), 1) << " (ratio "
        << Fixed(MedianRatio(runs, Target::Server, start), 1) << ").\n";

    std::vector<double> foreign;
    for (const auto& [target, list] : runs) {
        for (const auto& run : list) {
            for (const auto& [key, loop] : run.loops)
                foreign.push_back(loop.foreignCpus);
        }
    }
    std::erase_if(foreign, [](double v) { return std::isnan(v); });
    if (!foreign.empty()) {
        int noisy = 0;
        for (const auto& [target, list] : runs) {
            for (const auto& run : list)
                noisy += run.noisy;
        }
        out << "\nOther work on the machine while measuring (CPUs, from /proc/stat less the "
               "measured processes): median "
            << Fixed(Median(foreign), 2) << ", at most "
            << Fixed(*std::max_element(foreign.begin(), foreign.end()), 2)
            << "; figures taken again above " << Fixed(options.maxForeignCpus, 2) << " CPU, up to "
            << options.attempts << " times; " << noisy << " of " << foreign.size()
            << " kept above it.\n";
    }

    if (!haveServer || !haveBaseline)
        return out.str();

    // Goals, each on the medians above.
    std::vector<std::string> shortfalls;
    bool throughputMet = true;
    bool latencyMet = true;
    std::ostringstream throughputText, latencyText;
    double worstThroughput = INFINITY, worstLatency = 0;
    for (const int idle : options.idle) {
        for (const int active : options.active) {
            const double t = MedianRatio(
                runs, Target::Server, LoopField(idle, active, &LoopResult::wordsPerSecond));
            const double l
                = MedianRatio(runs, Target::Server, LoopField(idle, active, &LoopResult::p99Us));
            if (!(t >= 0.5))
                throughputMet = false;
            if (!(l <= 2.0))
                latencyMet = false;
            worstThroughput = std::min(worstThroughput, t);
            worstLatency = std::max(worstLatency, l);
        }
    }
    goals.push_back({ "throughput at least 0.5 of the baseline's in every case (lowest ratio "
            + Fixed(worstThroughput, 2) + ")",
        throughputMet });
    goals.push_back(
        { "99th-percentile latency at most twice the baseline's in every case (highest ratio "
                + Fixed(worstLatency, 2) + ")",
            latencyMet });

    const int most = options.idle.back();
    if (most > 0) {
        bool steady = true;
        std::ostringstream detail;
        for (const int active : options.active) {
            auto change = [&](double LoopResult::*field) {
                const double at0 = MedianOf(runs, Target::Server, LoopField(0, active, field));
                const double atMost
                    = MedianOf(runs, Target::Server, LoopField(most, active, field));
                return atMost / at0 - 1;
            };
            const double t = change(&LoopResult::wordsPerSecond);
            const double p50 = change(&LoopResult::p50Us);
            const double p99 = change(&LoopResult::p99Us);
            if (!(std::abs(t) < 0.2 && std::abs(p50) < 0.2 && std::abs(p99) < 0.2))
                steady = false;
            detail << (detail.tellp() > 0 ? "; " : "") << active << " active: throughput "
                   << Fixed(t * 100, 1) << " %, p50 " << Fixed(p50 * 100, 1) << " %, p99 "
                   << Fixed(p99 * 100, 1) << " %";
        }
        goals.push_back({ "from 0 to " + Thousands(most)
                + " idle connections throughput and latency change by less than 20 % ("
                + detail.str() + ")",
            steady });

        auto bytes = [=](const RunResult& run) {
            const auto it = run.bytesPerIdle.find(most);
            return it == run.bytesPerIdle.end() ? NAN : it->second;
        };
        const double perConnection = MedianOf(runs, Target::Server, bytes);
        goals.push_back({ "at most 2 KiB per idle connection (" + Fixed(perConnection, 0)
                + " bytes at " + Thousands(most) + ")",
            perConnection <= 2048 });

        int fewest = INT_MAX;
        std::string failure;
        for (const auto& run : runs.at(Target::Server)) {
            fewest = std::min(fewest, run.mostConnections);
            if (!run.acceptFailure.empty())
                failure = run.acceptFailure;
        }
        goals.push_back({ Thousands(most)
                + " concurrent connections accepted, the server started with a soft descriptor "
                  "limit of "
                + std::to_string(options.childDescriptorLimit) + " (fewest in a run: "
                + Thousands(fewest) + (failure.empty() ? "" : "; " + failure) + ")",
            fewest >= most });
    }
    out << "\n**Goals**:\n\n";
    for (const auto& goal : goals)
        out << "- " << (goal.met ? "met" : "**not met**") << ": " << goal.text << "\n";
    return out.str();
}
