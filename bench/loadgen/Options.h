#pragma once

// What to measure and how, from the command line.

#include <string>
#include <sys/resource.h>
#include <vector>

#include "common/CodeWordLink.h"

// LeanQt: the Server's job the plain Qt way (lpt_leanqt), beside the
// baseline's epoll loop: what Qt's own loop costs.
enum class Target { Server, Baseline, Ser2net, LeanQt };
const char* Name(Target target);

struct Options {
    std::string server = LPT_SERVER_PATH;
    std::string baseline = LPT_BASELINE_PATH;
    std::string leanQt = LPT_LEANQT_PATH;
    std::string portlogDir = LPT_PORTLOG_DIR;
    std::string recordDir = LPT_RECORD_DIR;
    std::string ser2net = "/usr/sbin/ser2net";
    // "pipe": the bench port library; "record": the recording build on a FIFO.
    std::string recorder = "pipe";
    std::vector<Target> targets { Target::Server, Target::Baseline, Target::Ser2net };
    int runs = 5;
    std::vector<int> active { 1, 16, 256 };
    // Sorted, without repeats, and always with 0.
    std::vector<int> idle { 0, 1000, 10000 };
    // Back-to-back connects in one burst, each waited for; 0: none.
    int burst = 300;
    double warmupSeconds = 0.3;
    double seconds = 2.0;
    long maxWords = 10'000'000;
    // The generator's threads; more than one lets the servers, not the
    // generator, set the pace with many connections.
    int threads = 2;
    rlim_t childDescriptorLimit = 1024;
    // A figure taken while other work used more CPU than this is taken again.
    double maxForeignCpus = 0.25;
    int attempts = 3;
    bool netns = true;
    // "split": generator on the first CPU, the server on the second;
    // "same": both on the first; "none": wherever the scheduler puts them.
    std::string pin = "same";
    // "offscreen": Qt's offscreen platform; "x": an X server of our own with
    // a window manager, the Server's window shown, as it is deployed. The
    // X setting leaves the processes unpinned unless --pin says otherwise.
    std::string platform = "offscreen";
    // The window manager there, as tests/support/with-desktop.sh names it.
    std::string desktop = "openbox";
    int baselinePort = CODE_WORD_PORT + 1;
    int ser2netPortBase = 20000;
    std::string workDir;
    std::string out;
    // Exit with kGoalsNotMet when a goal is not met; otherwise a completed
    // run exits with 0 whatever it found.
    bool checkGoals = false;
};

constexpr int kGoalsNotMet = 3;

// Exits with a usage text on a bad option, and after --help.
Options ParseOptions(int argc, char** argv);
