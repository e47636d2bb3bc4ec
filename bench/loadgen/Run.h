#pragma once

// What each run of a target is given, and what it gives back.

#include "bench/loadgen/ClosedLoop.h"
#include "bench/loadgen/Options.h"
#include "bench/loadgen/Probes.h"
#include "bench/loadgen/XDisplay.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
    std::map<std::pair<int, int>, LoopResult> loops; // (idle, active)
    // Start to listening: Server and baseline each alone on a quiet machine
    // before the runs; ser2net at the start of its run.
    double startMs = NAN;
    std::map<int, double> bytesPerIdle;
    std::map<int, double> secondsToOpen;
    // Handshakes the kernel sent again while they were opened (SYN and
    // SYN-ACK retransmits): each a connect that waited a second or more.
    std::map<int, double> handshakesRetriedToOpen;
    int mostConnections = 0;
    // Connects of the burst that took a retransmitted handshake, and the
    // handshakes the kernel sent again during the burst.
    double burstRetried = NAN;
    double burstHandshakesRetried = NAN;
    std::string acceptFailure;
    // Figures kept although the machine was busy in every take.
    int noisy = 0;
};

// Each target's runs, in order.
using Runs = std::map<Target, std::vector<RunResult>>;

struct Context {
    Options options;
    int serverCpu = -1;
    ListenerProbe probe;
    std::string workDir;
    LoopParameters loop {};
    // The X setting, when the Server is measured there.
    const XDisplay* display = nullptr;
};
