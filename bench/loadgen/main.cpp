// Load generator: measures Server, a plain epoll baseline and ser2net side by
// side on loopback, in closed loop, and prints a Markdown table of medians.
// See bench/README.md for what is measured and how.

#include "bench/loadgen/Children.h"
#include "bench/loadgen/Goals.h"
#include "bench/loadgen/Options.h"
#include "bench/loadgen/Progress.h"
#include "bench/loadgen/Report.h"
#include "bench/loadgen/Schedule.h"
#include "bench/loadgen/Setup.h"
#include "bench/loadgen/XDisplay.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

// Ends the servers with the generator, then leaves with 128 plus the signal number; _exit runs no
// atexit handlers.
void OnSignal(int signal)
{
    KillAllChildren();
    _exit(128 + signal);
}

} // namespace

int main(int argc, char** argv)
{
    Options options = ParseOptions(argc, argv);
    try {
        // Comes before the signal handlers and the working directory, since it may run the
        // generator again with the same arguments.
        EnterSandbox(options, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lpt_loadgen: %s\n", e.what());
        return 1;
    }
    // A write to a connection the server has closed then fails with EPIPE instead of ending the
    // generator.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        RaiseOwnDescriptorLimit(options);
        SkipMissingSer2net(options);
        const std::string workDir = MakeWorkDir(options.workDir);
        Context context { options, -1, ListenerProbe(), workDir, {} };
        context.loop.warmupNs = static_cast<int64_t>(options.warmupSeconds * kSecond);
        context.loop.measureNs = static_cast<int64_t>(options.seconds * kSecond);
        context.loop.maxWords = options.maxWords;
        context.loop.threads = options.threads;
        context.serverCpu = PinGenerator(options.pin);
        // Declared in this scope so the display outlives RunAll, which reaches it through
        // context.display.
        std::optional<XDisplay> display;
        if (options.platform == "x") {
            display.emplace(workDir);
            context.display = &*display;
            context.loop.setting = display->Pids();
        }
        Progress("logs in %s", workDir.c_str());

        const Runs runs = RunAll(context);

        // Empty when there is nothing to judge, as without the baseline's runs.
        const std::optional<Goals> goals = JudgeGoals(options, runs);
        const std::string report = Report(options, runs, goals);
        std::fputs(report.c_str(), stdout);
        if (!options.out.empty()) {
            std::ofstream file(options.out);
            file << report;
        }
        // When goal checking is asked for, goals that could not be judged fail like unmet ones.
        if (options.checkGoals && !(goals && goals->AllMet()))
            return kGoalsNotMet;
        return 0;
    } catch (const std::exception& e) {
        // Any failure after the signals are set up ends the started servers before it is reported.
        KillAllChildren();
        std::fprintf(stderr, "lpt_loadgen: %s\n", e.what());
        return 1;
    }
}
