#include "Options.h"

#include "ClosedLoop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

const char* Name(Target target)
{
    switch (target) {
    case Target::Server:
        return "Server";
    case Target::Baseline:
        return "baseline";
    case Target::Ser2net:
        return "ser2net";
    }
    return "?";
}

namespace {

[[noreturn]] void Usage(const std::string& problem, int status = 2)
{
    std::fprintf(stderr,
        "lpt_loadgen: %s\n"
        "options (all --name=value):\n"
        "  --runs=N            runs, each starting every target afresh (5)\n"
        "  --active=1,16,256   active connections, closed loop\n"
        "  --idle=0,1000,10000 further idle connections\n"
        "  --seconds=S         measured time per figure (2)\n"
        "  --warmup=S          unmeasured time before it (0.3)\n"
        "  --words=N           stop a figure after N code words (10000000)\n"
        "  --threads=N         the generator's threads (2)\n"
        "  --burst=N           back-to-back connects, counted when one waits for a retry (300)\n"
        "  --targets=server,baseline,ser2net\n"
        "  --recorder=pipe|record  bench port library, or the recording build on a FIFO\n"
        "  --child-nofile=N    soft descriptor limit the servers start with (1024)\n"
        "  --max-other-load=C  retake a figure when other work took more than C CPUs (0.25)\n"
        "  --attempts=N        takes of a figure at most (3); the quietest one counts\n"
        "  --pin=split|same|none  generator and server on different CPUs, one, or anywhere\n"
        "                      (same; none with --platform=x)\n"
        "  --platform=offscreen|x  the Server on Qt's offscreen platform, or in an X server\n"
        "                      of its own (Xvfb, openbox) with its window shown\n"
        "  --xvfb=PATH --window-manager=PATH\n"
        "  --no-netns          stay in this network namespace\n"
        "  --server=PATH --baseline=PATH --ser2net=PATH --portlog-dir=DIR --record-dir=DIR\n"
        "  --work-dir=DIR      logs and configuration (a new temporary directory)\n"
        "  --out=FILE          also write the Markdown report there\n"
        "  --check-goals       exit with 3 when a goal is not met, not 0\n"
        "exit status: 0 done, 1 failed to measure, 2 bad option, 3 goals not met\n",
        problem.c_str());
    std::exit(status);
}

std::vector<int> IntList(const std::string& text)
{
    std::vector<int> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (item.empty())
            continue;
        values.push_back(std::stoi(item));
    }
    return values;
}

} // namespace

Options ParseOptions(int argc, char** argv)
{
    Options options;
    bool pinGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            Usage("measures Server, a baseline and ser2net side by side on loopback", 0);
        const auto equals = argument.find('=');
        const std::string key = argument.substr(0, equals);
        const std::string value
            = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
        try {
            if (key == "--runs")
                options.runs = std::stoi(value);
            else if (key == "--active")
                options.active = IntList(value);
            else if (key == "--idle")
                options.idle = IntList(value);
            else if (key == "--seconds")
                options.seconds = std::stod(value);
            else if (key == "--warmup")
                options.warmupSeconds = std::stod(value);
            else if (key == "--words")
                options.maxWords = std::stol(value);
            else if (key == "--threads")
                options.threads = std::stoi(value);
            else if (key == "--burst")
                options.burst = std::stoi(value);
            else if (key == "--max-other-load")
                options.maxForeignCpus = std::stod(value);
            else if (key == "--attempts")
                options.attempts = std::max(1, std::stoi(value));
            else if (key == "--child-nofile")
                options.childDescriptorLimit = std::stoul(value);
            else if (key == "--pin") {
                options.pin = value;
                pinGiven = true;
            } else if (key == "--platform")
                options.platform = value;
            else if (key == "--xvfb")
                options.xvfb = value;
            else if (key == "--window-manager")
                options.windowManager = value;
            else if (key == "--no-netns")
                options.netns = false;
            else if (key == "--check-goals")
                options.checkGoals = true;
            else if (key == "--server")
                options.server = value;
            else if (key == "--baseline")
                options.baseline = value;
            else if (key == "--ser2net")
                options.ser2net = value;
            else if (key == "--portlog-dir")
                options.portlogDir = value;
            else if (key == "--record-dir")
                options.recordDir = value;
            else if (key == "--recorder")
                options.recorder = value;
            else if (key == "--work-dir")
                options.workDir = value;
            else if (key == "--out")
                options.out = value;
            else if (key == "--targets") {
                options.targets.clear();
                std::stringstream stream(value);
                std::string item;
                while (std::getline(stream, item, ',')) {
                    if (item == "server")
                        options.targets.push_back(Target::Server);
                    else if (item == "baseline")
                        options.targets.push_back(Target::Baseline);
                    else if (item == "ser2net")
                        options.targets.push_back(Target::Ser2net);
                    else
                        Usage("unknown target " + item);
                }
            } else
                Usage("unknown option " + argument);
        } catch (const std::logic_error&) {
            Usage("bad value in " + argument);
        }
    }
    if (options.platform != "offscreen" && options.platform != "x")
        Usage("--platform is offscreen or x");
    if (options.platform == "x" && !pinGiven)
        options.pin = "none";
    if (options.pin != "split" && options.pin != "same" && options.pin != "none")
        Usage("--pin is split, same or none");
    if (options.recorder != "pipe" && options.recorder != "record")
        Usage("--recorder is pipe or record");
    if (options.runs < 1 || options.active.empty() || options.seconds <= 0)
        Usage("nothing to measure");
    const auto measures = [&](Target target) {
        return std::find(options.targets.begin(), options.targets.end(), target)
            != options.targets.end();
    };
    if (options.checkGoals && !(measures(Target::Server) && measures(Target::Baseline)))
        Usage("--check-goals needs the targets server and baseline");
    for (const int a : options.active) {
        if (a < 1 || a > kMaxActive)
            Usage("active connections are 1 to " + std::to_string(kMaxActive));
    }
    if (options.threads < 1 || options.threads > 64)
        Usage("the generator has 1 to 64 threads");
    if (options.burst < 0)
        Usage("the burst is 0 or more connects");
    for (const int i : options.idle) {
        if (i < 0)
            Usage("idle connections are 0 or more");
    }
    if (std::find(options.idle.begin(), options.idle.end(), 0) == options.idle.end())
        options.idle.insert(options.idle.begin(), 0);
    std::sort(options.idle.begin(), options.idle.end());
    options.idle.erase(std::unique(options.idle.begin(), options.idle.end()), options.idle.end());
    return options;
}
