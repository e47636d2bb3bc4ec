/*
 * Turns the load generator's command line into an Options value and rejects anything it cannot
 * measure. ParseOptions walks the long options with getopt_long and stores each value over the
 * defaults that Options already carries. IntList and Targets split the comma-separated values.
 * Conversion errors from the standard string functions are caught and, like every failed check,
 * end in Usage, which prints the option summary and exits the process. Checks that involve several
 * options run only after the whole line has been read, so the order of options on the command line
 * does not matter.
 */
#include "bench/loadgen/Options.h"

#include "bench/loadgen/ClosedLoop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <sstream>
#include <stdexcept>

// Gives the display name used in progress lines, log and FIFO file names and the report. "?" is
// returned only for a value outside the four enumerators.
const char* Name(Target target)
{
    switch (target) {
    case Target::Server:
        return "Server";
    case Target::Baseline:
        return "baseline";
    case Target::Ser2net:
        return "ser2net";
    case Target::LeanQt:
        return "lean Qt";
    }
    return "?";
}

namespace {

// Never returns. It prints the problem above the option summary to stderr, then exits with 2 for a
// bad option or 0 after --help, so callers need no break or return after it.
[[noreturn]] void Usage(const std::string& problem, int status = 2)
{
    // The defaults in parentheses are written here by hand and match the initialisers in Options,
    // so changing one means changing the other.
    std::fprintf(stderr,
        "lpt_loadgen: %s\n"
        "options (--name=value or --name value):\n"
        "  --runs=N            runs, each starting every target afresh (5)\n"
        "  --active=1,16,256   active connections, closed loop\n"
        "  --idle=0,1000,10000 further idle connections\n"
        "  --seconds=S         measured time per figure (2)\n"
        "  --warmup=S          unmeasured time before it (0.3)\n"
        "  --words=N           stop a figure after N code words (10000000)\n"
        "  --threads=N         the generator's threads (2)\n"
        "  --burst=N           back-to-back connects, counted when one waits for a retry (300)\n"
        "  --targets=server,baseline,ser2net[,leanqt]  leanqt: the Server's job the plain Qt way\n"
        "  --recorder=pipe|record  bench port library, or the recording build on a FIFO\n"
        "  --child-nofile=N    soft descriptor limit the servers start with (1024)\n"
        "  --max-other-load=C  retake a figure when other work took more than C CPUs (0.25)\n"
        "  --attempts=N        takes of a figure at most (3); the quietest one counts\n"
        "  --pin=split|same|none  generator and server on different CPUs, one, or anywhere\n"
        "                      (same; none with --platform=x)\n"
        "  --platform=offscreen|x  the Server on Qt's offscreen platform, or in an X server\n"
        "                      of its own (Xvfb, openbox) with its window shown\n"
        "  --desktop=NAME      the window manager there, as tests/support/with-desktop.sh\n"
        "                      names it (openbox)\n"
        "  --no-netns          stay in this network namespace\n"
        "  --server=PATH --baseline=PATH --leanqt=PATH --ser2net=PATH --portlog-dir=DIR "
        "--record-dir=DIR\n"
        "  --work-dir=DIR      logs and configuration (a new temporary directory)\n"
        "  --out=FILE          also write the Markdown report there\n"
        "  --check-goals       exit with 3 when a goal is not met, not 0\n"
        "exit status: 0 done, 1 failed to measure, 2 bad option, 3 goals not met\n",
        problem.c_str());
    std::exit(status);
}

// Splits on commas and skips empty pieces, so "1,,16," gives {1, 16}. std::stoi stops at the first
// non-digit, so "16x" gives 16, while "x" throws std::invalid_argument, which ParseOptions reports
// as a bad value.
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

// Unlike IntList, an empty piece inside the list matches no name and ends in Usage, so
// "server,,baseline" is refused. A trailing comma yields no piece and passes. Duplicates are kept,
// and an empty argument gives an empty list.
std::vector<Target> Targets(const std::string& text)
{
    std::vector<Target> targets;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (item == "server")
            targets.push_back(Target::Server);
        else if (item == "baseline")
            targets.push_back(Target::Baseline);
        else if (item == "ser2net")
            targets.push_back(Target::Ser2net);
        else if (item == "leanqt")
            targets.push_back(Target::LeanQt);
        else
            Usage("unknown target " + item);
    }
    return targets;
}

// getopt_long's codes for the options without a short form.
enum Code : int {
    // Numbering starts at 256, above every char that getopt_long can return for a short option or
    // for '?', so no code clashes with 'h'. The rest count up from it.
    kRuns = 256,
    kActive,
    kIdle,
    kSeconds,
    kWarmup,
    kWords,
    kThreads,
    kBurst,
    kMaxOtherLoad,
    kAttempts,
    kChildNofile,
    kPin,
    kPlatform,
    kDesktop,
    kNoNetns,
    kCheckGoals,
    kServer,
    kBaseline,
    kLeanQt,
    kSer2net,
    kPortlogDir,
    kRecordDir,
    kRecorder,
    kWorkDir,
    kOut,
    kTargets,
};

} // namespace

// Starts from the Options defaults and overwrites only the fields whose options appear. A repeated
// option keeps its last value.
Options ParseOptions(int argc, char** argv)
{
    // Because each entry's flag pointer is null, getopt_long returns the last field as the
    // option's code. The all-null entry ends the table.
    static const option kOptions[] = {
        { "help", no_argument, nullptr, 'h' },
        { "runs", required_argument, nullptr, kRuns },
        { "active", required_argument, nullptr, kActive },
        { "idle", required_argument, nullptr, kIdle },
        { "seconds", required_argument, nullptr, kSeconds },
        { "warmup", required_argument, nullptr, kWarmup },
        { "words", required_argument, nullptr, kWords },
        { "threads", required_argument, nullptr, kThreads },
        { "burst", required_argument, nullptr, kBurst },
        { "max-other-load", required_argument, nullptr, kMaxOtherLoad },
        { "attempts", required_argument, nullptr, kAttempts },
        { "child-nofile", required_argument, nullptr, kChildNofile },
        { "pin", required_argument, nullptr, kPin },
        { "platform", required_argument, nullptr, kPlatform },
        { "desktop", required_argument, nullptr, kDesktop },
        { "no-netns", no_argument, nullptr, kNoNetns },
        { "check-goals", no_argument, nullptr, kCheckGoals },
        { "server", required_argument, nullptr, kServer },
        { "baseline", required_argument, nullptr, kBaseline },
        { "leanqt", required_argument, nullptr, kLeanQt },
        { "ser2net", required_argument, nullptr, kSer2net },
        { "portlog-dir", required_argument, nullptr, kPortlogDir },
        { "record-dir", required_argument, nullptr, kRecordDir },
        { "recorder", required_argument, nullptr, kRecorder },
        { "work-dir", required_argument, nullptr, kWorkDir },
        { "out", required_argument, nullptr, kOut },
        { "targets", required_argument, nullptr, kTargets },
        { nullptr, 0, nullptr, 0 },
    };
    Options options;
    bool pinGiven = false;
    // Silences getopt_long's own messages. An unknown option, or one missing its value, then comes
    // back as '?' and reaches the default case, which reports it through Usage.
    opterr = 0;
    for (int code; (code = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
        // optarg is null for options without an argument, so value is then empty and goes unused.
        const std::string value = optarg ? optarg : "";
        // std::stoi, stod, stol and stoul throw std::invalid_argument or std::out_of_range, both
        // derived from std::logic_error. Either one becomes a usage error.
        try {
            switch (code) {
            case 'h':
                Usage("measures Server, a baseline and ser2net side by side on loopback", 0);
            case kRuns:
                options.runs = std::stoi(value);
                break;
            case kActive:
                options.active = IntList(value);
                break;
            case kIdle:
                options.idle = IntList(value);
                break;
            case kSeconds:
                options.seconds = std::stod(value);
                break;
            case kWarmup:
                options.warmupSeconds = std::stod(value);
                break;
            case kWords:
                options.maxWords = std::stol(value);
                break;
            case kThreads:
                options.threads = std::stoi(value);
                break;
            case kBurst:
                options.burst = std::stoi(value);
                break;
            case kMaxOtherLoad:
                options.maxForeignCpus = std::stod(value);
                break;
            case kAttempts:
                // Zero or negative values are raised to one, so --attempts=0 still takes each
                // figure once.
                options.attempts = std::max(1, std::stoi(value));
                break;
            case kChildNofile:
                options.childDescriptorLimit = std::stoul(value);
                break;
            case kPin:
                options.pin = value;
                // Recorded so that the --platform=x default below applies only when no --pin
                // appeared. An explicit --pin=same still wins.
                pinGiven = true;
                break;
            case kPlatform:
                options.platform = value;
                break;
            case kDesktop:
                options.desktop = value;
                break;
            case kNoNetns:
                options.netns = false;
                break;
            case kCheckGoals:
                options.checkGoals = true;
                break;
            case kServer:
                options.server = value;
                break;
            case kBaseline:
                options.baseline = value;
                break;
            case kLeanQt:
                options.leanQt = value;
                break;
            case kSer2net:
                options.ser2net = value;
                break;
            case kPortlogDir:
                options.portlogDir = value;
                break;
            case kRecordDir:
                options.recordDir = value;
                break;
            case kRecorder:
                options.recorder = value;
                break;
            case kWorkDir:
                options.workDir = value;
                break;
            case kOut:
                options.out = value;
                break;
            case kTargets:
                options.targets = Targets(value);
                break;
            default:
                // argv[optind - 1] is the element getopt_long consumed last. For a value-taking
                // option at the end of the line with its value missing, that element is the option
                // itself.
                Usage(std::string("unknown option or missing value in ") + argv[optind - 1]);
            }
        } catch (const std::logic_error&) {
            // With "--runs abc" the element named is "abc", the separate value. With "--runs=abc"
            // it is the whole "--runs=abc".
            Usage("bad value in " + std::string(argv[optind - 1]));
        }
    }
    // getopt_long moves non-options to the end by default, so a stray word is reported here
    // wherever it stood.
    if (optind < argc)
        Usage(std::string("unexpected argument ") + argv[optind]);
    if (options.platform != "offscreen" && options.platform != "x")
        Usage("--platform is offscreen or x");
    // Runs after the loop, so the default does not depend on whether --pin came before or after
    // --platform. The pin check that follows validates whichever value results.
    if (options.platform == "x" && !pinGiven)
        options.pin = "none";
    if (options.pin != "split" && options.pin != "same" && options.pin != "none")
        Usage("--pin is split, same or none");
    if (options.recorder != "pipe" && options.recorder != "record")
        Usage("--recorder is pipe or record");
    // At least one run, one active level and a positive measured time are required.
    if (options.runs < 1 || options.active.empty() || options.seconds <= 0)
        Usage("nothing to measure");
    const auto measures = [&](Target target) {
        return std::find(options.targets.begin(), options.targets.end(), target)
            != options.targets.end();
    };
    // Goal checking needs figures from both the Server and the baseline, so it is refused when
    // either target is left out.
    if (options.checkGoals && !(measures(Target::Server) && measures(Target::Baseline)))
        Usage("--check-goals needs the targets server and baseline");
    // Each active level must lie within 1 to kMaxActive, the limit taken from the closed-loop
    // code.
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
    // Level 0 is always added, so the closed-loop figures are also taken with no idle connections.
    // For example, --idle=500,100,500 becomes {0, 100, 500} after the sort and unique below.
    if (std::find(options.idle.begin(), options.idle.end(), 0) == options.idle.end())
        options.idle.insert(options.idle.begin(), 0);
    std::sort(options.idle.begin(), options.idle.end());
    // std::unique removes only adjacent repeats, so it depends on the sort before it.
    options.idle.erase(std::unique(options.idle.begin(), options.idle.end()), options.idle.end());
    return options;
}
