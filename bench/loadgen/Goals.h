#pragma once

// What the Server is held to, judged on the medians of the runs against the
// baseline of the same runs. The report words them; nothing here formats.

#include "bench/loadgen/Options.h"
#include "bench/loadgen/Run.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr double kLeastThroughputRatio = 0.9;
constexpr double kMostP99Ratio = 1.5;
// Against the Server's job done the plain Qt way, where it is measured:
// what the platform adds beyond Qt's own loop.
constexpr double kLeastLeanQtRatio = 0.95;
// From no idle connections to the most: the largest change of the
// Server/baseline throughput ratio, in which the machine's drift cancels.
constexpr double kMostIdleChange = 0.1;
constexpr double kMostBytesPerIdle = 2048;
// A connect whose handshake was dropped by a full accept queue completes
// only with the client's retry, a second later.
constexpr int64_t kRetriedConnectNs = 900'000'000;
// Connects of a burst that may wait for a retry beyond the baseline's,
// which has its own rare waits when the machine holds it up.
constexpr double kMostExtraRetries = 0;

struct Goals {
    // Server/baseline over every case: the lowest throughput ratio, the
    // highest 99th-percentile ratio.
    double lowestThroughputRatio = NAN;
    bool throughputMet = false;
    double highestP99Ratio = NAN;
    bool latencyMet = false;

    // Judged only with the lean Qt program among the targets: the lowest
    // Server/lean Qt throughput ratio over every case.
    bool leanQtMeasured = false;
    double lowestLeanQtRatio = NAN;
    bool leanQtMet = false;

    // The goals below are judged only with idle connections (mostIdle > 0).
    int mostIdle = 0;
    // The Server/baseline throughput ratio at 0 and at mostIdle.
    struct IdleChange {
        int active = 0;
        double ratioAt0 = NAN;
        double ratioAtMost = NAN;
        double Change() const { return ratioAtMost / ratioAt0 - 1; }
    };
    std::vector<IdleChange> idleChanges;
    bool steadyMet = false;
    // At mostIdle.
    double bytesPerIdle = NAN;
    bool memoryMet = false;
    // Idle connections held in the worst run, and why it stopped short.
    int fewestAccepted = 0;
    std::string acceptFailure;
    bool acceptedMet = false;

    // Judged only with a burst (burst > 0): medians of the retried connects.
    int burst = 0;
    double serverRetried = NAN;
    double baselineRetried = NAN;
    bool burstMet = false;

    bool AllMet() const;
};

// Nothing to judge without the Server and the baseline.
std::optional<Goals> JudgeGoals(const Options& options, const Runs& runs);
