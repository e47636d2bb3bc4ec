// Load generator: measures Server, a plain epoll baseline and ser2net side by
// side on loopback, in closed loop, and prints a Markdown table of medians.
// See bench/README.md for what is measured and how.

#include "Children.h"
#include "Failure.h"
#include "Goals.h"
#include "Options.h"
#include "PortTarget.h"
#include "Progress.h"
#include "Report.h"
#include "Ser2netTarget.h"
#include "Setup.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void OnSignal(int signal)
{
    KillAllChildren();
    _exit(128 + signal);
}

} // namespace

int main(int argc, char** argv)
{
    Options options = ParseOptions(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        RaiseOwnDescriptorLimit(options);
        if (options.netns && !EnterOwnNetworkNamespace())
            Progress("note: no network namespace of our own (%s); using this one's loopback",
                std::strerror(errno));
        if (std::find(options.targets.begin(), options.targets.end(), Target::Ser2net)
                != options.targets.end()
            && access(options.ser2net.c_str(), X_OK) != 0) {
            Progress("note: %s is not installed (Debian package ser2net); skipping ser2net",
                options.ser2net.c_str());
            std::erase(options.targets, Target::Ser2net);
        }

        std::string workDir = options.workDir;
        if (workDir.empty()) {
            char pattern[] = "/tmp/lpt-bench.XXXXXX";
            if (!mkdtemp(pattern))
                throw SystemFailure("mkdtemp");
            workDir = pattern;
        } else {
            mkdir(workDir.c_str(), 0755);
        }
        Context context { options, -1, ListenerProbe(), workDir, {} };
        context.loop.warmupNs = static_cast<int64_t>(options.warmupSeconds * kSecond);
        context.loop.measureNs = static_cast<int64_t>(options.seconds * kSecond);
        context.loop.maxWords = options.maxWords;
        context.serverCpu = PinGenerator(options.pin);
        Progress("logs in %s", workDir.c_str());

        // Start-up first, each on a quiet machine, not after a run's teardown.
        std::map<Target, std::vector<double>> starts;
        for (int run = 1; run <= options.runs; ++run) {
            for (const Target target : options.targets) {
                if (target != Target::Ser2net)
                    starts[target].push_back(MeasureStart(context, target, run));
            }
        }
        Runs runs;
        for (int run = 1; run <= options.runs; ++run) {
            for (const Target target : options.targets) {
                Progress("run %d of %d: %s", run, options.runs, Name(target));
                if (target == Target::Ser2net) {
                    runs[target].push_back(RunSer2net(context, run));
                    continue;
                }
                RunResult result = RunPortTarget(context, target, run);
                result.startMs = starts[target][static_cast<std::size_t>(run - 1)];
                Progress("  %s: start to listening %.1f ms", Name(target), result.startMs);
                runs[target].push_back(std::move(result));
            }
        }

        const std::optional<Goals> goals = JudgeGoals(options, runs);
        const std::string report = Report(options, runs, goals);
        std::fputs(report.c_str(), stdout);
        if (!options.out.empty()) {
            std::ofstream file(options.out);
            file << report;
        }
        return 0;
    } catch (const std::exception& e) {
        KillAllChildren();
        std::fprintf(stderr, "lpt_loadgen: %s\n", e.what());
        return 1;
    }
}
