#pragma once

// One word in flight per connection: the figures of one load on one server.

#include "bench/loadgen/Options.h"
#include "bench/loadgen/RecordReader.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Connection i sends kWordBase + i * kWordStride + (n % kWordStride): eight
// digits, distinct per connection, so a record names its connection.
constexpr int32_t kWordBase = 10'000'000;
constexpr int32_t kWordStride = 100'000;
// The most connections whose words stay eight digits.
constexpr int kMaxActive = 899;

// A connection's word is sent by whichever thread completed the one before
// and completed by whichever reads its record: inFlight hands the rest over.
struct Connection {
    int fd = -1;
    // ser2net only: the pseudo-terminal's master, where the bytes arrive.
    int device = -1;
    uint32_t sent = 0;
    int32_t expected = 0;
    int64_t sentNs = 0;
    std::atomic<bool> inFlight { false };
    char text[16] {};
    int textLength = 0;
    std::string arrived;
};

struct LoopResult {
    double wordsPerSecond = NAN;
    double p50Us = NAN;
    double p99Us = NAN;
    long words = 0;
    // Other work on the machine meanwhile, in CPUs.
    double foreignCpus = NAN;
    // The generator's own and the server's, in CPUs.
    double generatorCpus = NAN;
    double serverCpus = NAN;
};

struct LoopParameters {
    int64_t warmupNs;
    int64_t measureNs;
    long maxWords;
    // The generator's threads, each with its share of the connections.
    int threads = 1;
    // Processes besides the server whose CPU time is the measurement's own.
    std::vector<pid_t> setting;
};

// Each connection sends its next word once the previous one has arrived:
// at the port (records) or, without records, at its device (ser2net). The
// threads share the record stream, each woken alone, so that one of them
// reads and sends while another waits.
LoopResult ClosedLoop(std::vector<Connection>& connections, RecordReader* records,
    const LoopParameters& parameters, pid_t server);

// The figure from the quietest of a few takes, so that a build elsewhere on
// the machine does not decide it. Counts in noisy a figure kept although
// every take was busy.
LoopResult Measure(std::vector<Connection>& connections, RecordReader* records,
    const Options& options, const LoopParameters& parameters, pid_t server, int& noisy);
