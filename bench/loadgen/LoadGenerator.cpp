// Load generator: measures Server, a plain epoll baseline and ser2net side by
// side on loopback, in closed loop, and prints a Markdown table of medians.
// See bench/README.md for what is measured and how.

#include "Children.h"
#include "Probes.h"
#include "Stats.h"
#include "bench/portlog/PortRecord.h"
#include "common/CodeWordLink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Every record the closed loop accepts must carry this address; a record with any other address
// ends the run.
constexpr int32_t kDataPort = 888;
// Connection i sends kWordBase + i * kWordStride + (n % kWordStride): eight
// digits, distinct per connection, so a record names its connection.
constexpr int32_t kWordBase = 10'000'000;
// onRecord recovers the connection as (value − kWordBase) / kWordStride. Connection 3's seventh
// word is 10,300,007, and (10,300,007 − 10,000,000) / 100,000 = 3.
constexpr int32_t kWordStride = 100'000;
// Keeps every word at eight digits: the last index, 898, reaches at most 10,000,000 + 89,800,000 +
// 99,999 = 99,899,999. ParseOptions rejects larger --active values.
constexpr int kMaxActive = 899;
// Connections the generator lets wait in the server's accept queue: the
// queue holds LISTEN_BACKLOG + 1, and a full one drops handshakes, which
// the client then retries only after a second.
constexpr uint32_t kQueueRoom = LISTEN_BACKLOG - 1;
constexpr int64_t kSecond = 1'000'000'000;

enum class Target { Server, Baseline, Ser2net };
// Names a target in progress lines, log and FIFO file names, and error messages; a value outside
// the enum gives "?".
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

// Holds the defaults, which ParseOptions overwrites from --name=value arguments; main copies the
// result into Context for every run.
struct Options {
    std::string server = LPT_SERVER_PATH;
    std::string baseline = LPT_BASELINE_PATH;
    std::string portlogDir = LPT_PORTLOG_DIR;
    std::string recordDir = LPT_RECORD_DIR;
    std::string ser2net = "/usr/sbin/ser2net";
    // "pipe": the bench port library; "record": the recording build on a FIFO.
    std::string recorder = "pipe";
    std::vector<Target> targets { Target::Server, Target::Baseline, Target::Ser2net };
    int runs = 5;
    std::vector<int> active { 1, 16, 256 };
    std::vector<int> idle { 0, 1000, 10000 };
    double warmupSeconds = 0.3;
    double seconds = 2.0;
    // ClosedLoop stops counting and sending once this many words have been measured, even before
    // the seconds are up.
    long maxWords = 10'000'000;
    // The soft RLIMIT_NOFILE each server starts with, passed through ChildSpec; the report's
    // acceptance goal quotes it.
    rlim_t childDescriptorLimit = 1024;
    // A figure taken while other work used more CPU than this is taken again.
    double maxForeignCpus = 0.25;
    // ParseOptions raises anything below 1 to 1, so Measure always makes at least one take.
    int attempts = 3;
    bool netns = true;
    // "split": generator on the first CPU, the server on the second;
    // "same": both on the first; "none": wherever the scheduler puts them.
    std::string pin = "same";
    // The baseline listens here and the Server on CODE_WORD_PORT; StartPortTarget chooses between
    // them by target.
    int baselinePort = CODE_WORD_PORT + 1;
    // ser2net gets ports ser2netPortBase to ser2netPortBase + most − 1, one per pseudo-terminal,
    // where most is the largest --active value.
    int ser2netPortBase = 20000;
    std::string workDir;
    std::string out;
};

// Prints the problem and the option list to stderr and exits, with status 2 for bad arguments and
// 0 when asked for help.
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
        "  --targets=server,baseline,ser2net\n"
        "  --recorder=pipe|record  bench port library, or the recording build on a FIFO\n"
        "  --child-nofile=N    soft descriptor limit the servers start with (1024)\n"
        "  --max-other-load=C  retake a figure when other work took more than C CPUs (0.25)\n"
        "  --attempts=N        takes of a figure at most (3); the quietest one counts\n"
        "  --pin=split|same|none  generator and server on different CPUs, one, or anywhere\n"
        "  --no-netns          stay in this network namespace\n"
        "  --server=PATH --baseline=PATH --ser2net=PATH --portlog-dir=DIR --record-dir=DIR\n"
        "  --work-dir=DIR      logs and configuration (a new temporary directory)\n"
        "  --out=FILE          also write the Markdown report there\n",
        problem.c_str());
    std::exit(status);
}

// Empty items are skipped, so "1,,16," gives {1, 16}. std::stoi throws std::invalid_argument or
// std::out_of_range, both std::logic_error, which ParseOptions turns into Usage.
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

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            Usage("measures Server, a baseline and ser2net side by side on loopback", 0);
        // An argument without '=' keeps its whole text as the key and an empty value. That suits
        // --no-netns, while a numeric option given this way fails in the conversion.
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
            else if (key == "--max-other-load")
                options.maxForeignCpus = std::stod(value);
            else if (key == "--attempts")
                options.attempts = std::max(1, std::stoi(value));
            else if (key == "--child-nofile")
                options.childDescriptorLimit = std::stoul(value);
            else if (key == "--pin")
                options.pin = value;
            else if (key == "--no-netns")
                options.netns = false;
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
                // The list replaces the defaults, and its order becomes the order in which targets
                // run within each run.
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
            // Catches the conversion errors of every branch above, IntList's included.
            Usage("bad value in " + argument);
        }
    }
    if (options.pin != "split" && options.pin != "same" && options.pin != "none")
        Usage("--pin is split, same or none");
    if (options.recorder != "pipe" && options.recorder != "record")
        Usage("--recorder is pipe or record");
    // A --seconds of zero or less would leave ClosedLoop no measuring window.
    if (options.runs < 1 || options.active.empty() || options.seconds <= 0)
        Usage("nothing to measure");
    for (const int a : options.active) {
        if (a < 1 || a > kMaxActive)
            Usage("active connections are 1 to " + std::to_string(kMaxActive));
    }
    for (const int i : options.idle) {
        if (i < 0)
            Usage("idle connections are 0 or more");
    }
    // Zero idle connections is always measured, because the idle goal compares the largest level
    // against it. Sorting and removing duplicates then makes idle.back() the largest, which Report
    // and RaiseOwnDescriptorLimit read. Example: --idle=1000,1000 becomes {0, 1000}.
    if (std::find(options.idle.begin(), options.idle.end(), 0) == options.idle.end())
        options.idle.insert(options.idle.begin(), 0);
    std::sort(options.idle.begin(), options.idle.end());
    options.idle.erase(std::unique(options.idle.begin(), options.idle.end()), options.idle.end());
    return options;
}

void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Progress lines go to stderr with a newline added, which leaves stdout to the Markdown report
// alone.
void Progress(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

// NaN marks a missing figure throughout and becomes a dash, so the table cell stays visible.
std::string Fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::runtime_error Failure(const std::string& what) { return std::runtime_error(what); }

// Reads errno when called, so it must be built right after the failing call, before anything else
// can change errno.
std::runtime_error SystemFailure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Throws when the path cannot be resolved. The same resolved string goes into LD_LIBRARY_PATH and
// into the MapsFrom check, so the two agree.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        throw SystemFailure(path);
    return resolved;
}

// ---------------------------------------------------------------- sockets

uint32_t g_sourceCounter = 0;

// Connects from 127.0.0.2 to 127.0.0.251 in turn, so that ten thousands of
// connections and their TIME_WAIT remains never run out of source ports.
int StartConnect(int port)
{
    // Nonblocking, so connect returns at once and many connections can be started before
    // WaitConnected waits for them all.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemFailure("socket");
    const int on = 1;
    // Binding with port 0 and this option leaves the port choice to connect, instead of reserving
    // a port at bind.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    // One small word at a time must leave at once, not wait for an ACK.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000002u + g_sourceCounter++ % 250);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) < 0) {
        close(fd);
        throw SystemFailure("bind to a loopback source address");
    }
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    destination.sin_port = htons(static_cast<uint16_t>(port));
    // EINPROGRESS is the normal answer of a nonblocking connect; WaitConnected later reads from
    // SO_ERROR whether it succeeded.
    if (connect(fd, reinterpret_cast<sockaddr*>(&destination), sizeof destination) < 0
        && errno != EINPROGRESS) {
        close(fd);
        throw SystemFailure("connect to 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

// Waits until the sockets from index from onwards are writable, all under one deadline rather than
// one per socket, then checks each one's connect result.
void WaitConnected(const std::vector<int>& fds, std::size_t from, int64_t timeoutNs)
{
    const int64_t deadline = MonotonicNs() + timeoutNs;
    for (std::size_t i = from; i < fds.size(); ++i) {
        pollfd entry { fds[i], POLLOUT, 0 };
        for (;;) {
            const int64_t left = deadline - MonotonicNs();
            if (left <= 0)
                throw Failure("a connection did not complete in time");
            // The millisecond timeout is rounded up by one, so 400,000 ns left polls for 1 ms
            // instead of polling with 0.
            const int ready = poll(&entry, 1, static_cast<int>(left / 1'000'000) + 1);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                throw SystemFailure("poll");
        }
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            // Moves the socket's pending error into errno, so SystemFailure names the actual
            // connect error.
            errno = error;
            throw SystemFailure("connect");
        }
    }
}

// Closes from the back, so the first keep descriptors, the earliest opened, stay open.
// RunPortTarget relies on this to shed idle connections down to a smaller level.
void CloseAll(std::vector<int>& fds, std::size_t keep = 0)
{
    while (fds.size() > keep) {
        close(fds.back());
        fds.pop_back();
    }
}

// A separate type, so RunPortTarget can catch a server that stops accepting and record it, while
// every other failure still ends the program.
struct AcceptStalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opens count more connections to the listener on port, never more than
// kQueueRoom waiting for the server to accept them.
void OpenPaced(ListenerProbe& probe, pid_t pid, int port, int count, std::vector<int>& fds)
{
    // The target is counted from the vector's current size, so new connections are appended to
    // those already held.
    const std::size_t target = fds.size() + static_cast<std::size_t>(count);
    int64_t lastProgress = MonotonicNs();
    while (fds.size() < target) {
        const auto listeners = probe.Listeners();
        const auto it = listeners.find(port);
        if (it == listeners.end())
            throw Failure("nothing listens on port " + std::to_string(port) + " any more");
        const uint32_t queued = it->second.acceptQueue;
        // With the queue full nothing is opened. The 10 s stall clock counts from the last
        // completed batch, not from the start of this wait.
        if (queued >= kQueueRoom) {
            if (!ChildAlive(pid))
                throw Failure("the server ended");
            if (MonotonicNs() - lastProgress > 10 * kSecond)
                throw AcceptStalled("the server stopped accepting at " + std::to_string(fds.size())
                    + " connections of the generator (accept queue full for 10 s)");
            SleepNs(20'000);
            continue;
        }
        // Opens only as many as the queue has room for: with 3 queued and 500 still wanted, the
        // batch is kQueueRoom − 3 when that is fewer than 500.
        const std::size_t batch = std::min<std::size_t>(kQueueRoom - queued, target - fds.size());
        const std::size_t from = fds.size();
        for (std::size_t i = 0; i < batch; ++i)
            fds.push_back(StartConnect(port));
        // Each batch completes before the listener is probed again, so the next queue length
        // already includes it.
        WaitConnected(fds, from, 10 * kSecond);
        lastProgress = MonotonicNs();
    }
}

// Until the server holds at least (or, closing, at most) this many descriptors.
void WaitDescriptors(pid_t pid, int wanted, bool atLeast, int64_t timeoutNs = 20 * kSecond)
{
    const int64_t deadline = MonotonicNs() + timeoutNs;
    for (;;) {
        const int count = CountDescriptors(pid);
        if (count < 0 || !ChildAlive(pid))
            throw Failure("the server ended");
        if (atLeast ? count >= wanted : count <= wanted)
            return;
        if (MonotonicNs() > deadline) {
            throw AcceptStalled("the server holds " + std::to_string(count) + " descriptors, "
                + (atLeast ? "expected at least " : "expected at most ") + std::to_string(wanted));
        }
        SleepNs(2'000'000);
    }
}

// The server's descriptors once it has stopped opening any for 100 ms.
int StableDescriptors(pid_t pid)
{
    const int64_t deadline = MonotonicNs() + 5 * kSecond;
    int count = CountDescriptors(pid);
    int64_t since = MonotonicNs();
    while (MonotonicNs() - since < 100'000'000) {
        if (!ChildAlive(pid))
            throw Failure("the server ended");
        if (MonotonicNs() > deadline)
            throw Failure("the server's descriptors do not settle");
        SleepNs(10'000'000);
        const int now = CountDescriptors(pid);
        if (now != count) {
            count = now;
            since = MonotonicNs();
        }
    }
    return count;
}

// ------------------------------------------------------------ port records

// The stream of PortOut calls from the server under test: binary records
// from the bench port library, or text lines from the recording build.
class RecordReader {
public:
    // Owns the descriptor and closes it on destruction; copying is deleted, so only one object
    // ever closes it.
    RecordReader(int fd, bool binary)
        : m_fd(fd)
        , m_binary(binary)
    {
    }
    ~RecordReader() { close(m_fd); }
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    int Fd() const { return m_fd; }

    // Calls onRecord for every whole record now readable; false at end of stream.
    template <typename F> bool Drain(F&& onRecord)
    {
        for (;;) {
            char chunk[65536];
            const ssize_t length = read(m_fd, chunk, sizeof chunk);
            if (length < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN)
                    return true;
                throw SystemFailure("reading port records");
            }
            if (length == 0)
                return false;
            m_carry.append(chunk, static_cast<std::size_t>(length));
            // Only the bytes of whole records are removed. If a read ends five bytes into a
            // record, those five stay in m_carry and the next read completes the record.
            std::size_t used = m_binary ? Binary(onRecord) : Text(onRecord);
            m_carry.erase(0, used);
        }
    }

private:
    template <typename F> std::size_t Binary(F& onRecord)
    {
        std::size_t offset = 0;
        // Uses memcpy rather than a cast because a record may start at any offset of the string.
        while (m_carry.size() - offset >= sizeof(PortRecord)) {
            PortRecord record;
            std::memcpy(&record, m_carry.data() + offset, sizeof record);
            onRecord(record);
            offset += sizeof record;
        }
        return offset;
    }

    // Each line holds address, value and monotonic nanoseconds as decimal integers, with one
    // separator character between them that parsed.ptr + 1 skips. The line must be used up
    // exactly, or the run fails.
    template <typename F> std::size_t Text(F& onRecord)
    {
        std::size_t offset = 0;
        for (;;) {
            const auto end = m_carry.find('\n', offset);
            if (end == std::string::npos)
                return offset;
            PortRecord record {};
            const char* p = m_carry.data() + offset;
            const char* last = m_carry.data() + end;
            auto parsed = std::from_chars(p, last, record.address);
            if (parsed.ec == std::errc())
                parsed = std::from_chars(parsed.ptr + 1, last, record.value);
            if (parsed.ec == std::errc())
                parsed = std::from_chars(parsed.ptr + 1, last, record.monotonicNs);
            if (parsed.ec != std::errc() || parsed.ptr != last)
                throw Failure("unreadable record line: " + std::string(p, last));
            onRecord(record);
            offset = end + 1;
        }
    }

    int m_fd;
    bool m_binary;
    std::string m_carry;
};

// ------------------------------------------------------------ closed loop

struct Connection {
    int fd = -1;
    // ser2net only: the pseudo-terminal's master, where the bytes arrive.
    int device = -1;
    // Words sent so far. SendNext increments it before forming the word, so the first word ends in
    // 1.
    uint32_t sent = 0;
    // The word in flight, checked against each record or pseudo-terminal read.
    int32_t expected = 0;
    int64_t sentNs = 0;
    bool inFlight = false;
    // Decimal text of expected; its eight digits fit the 16 bytes.
    char text[16] {};
    int textLength = 0;
    // Bytes read from the pseudo-terminal so far for the word in flight.
    std::string arrived;
};

// A field left NaN means the figure was not taken: Fixed prints a dash and the goals' comparisons
// fail. ser2net runs leave both percentiles NaN because they have no port records.
struct LoopResult {
    double wordsPerSecond = NAN;
    double p50Us = NAN;
    double p99Us = NAN;
    long words = 0;
    // Other work on the machine meanwhile, in CPUs.
    double foreignCpus = NAN;
};

struct LoopParameters {
    int64_t warmupNs;
    int64_t measureNs;
    long maxWords;
};

// With index 2 and sent rising to 5, the word is 10,200,005. Past 99,999 words the last five
// digits start over, which stays unambiguous because a connection has only one word in flight.
void SendNext(Connection& connection, std::size_t index)
{
    ++connection.sent;
    connection.expected = kWordBase + static_cast<int32_t>(index) * kWordStride
        + static_cast<int32_t>(connection.sent % kWordStride);
    const auto end = std::to_chars(
        connection.text, connection.text + sizeof connection.text, connection.expected);
    connection.textLength = static_cast<int>(end.ptr - connection.text);
    connection.arrived.clear();
    connection.inFlight = true;
    // The time is taken before send, so the latency includes the send call itself.
    connection.sentNs = MonotonicNs();
    // MSG_DONTWAIT is used and nothing is ever resent, so a word must be accepted whole at once; a
    // short or refused send ends the measurement.
    const ssize_t sent = send(connection.fd, connection.text,
        static_cast<size_t>(connection.textLength), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != connection.textLength)
        throw SystemFailure("send of a code word");
}

// Each connection sends its next word once the previous one has arrived:
// at the port (records) or at the pseudo-terminal (ser2net).
LoopResult ClosedLoop(std::vector<Connection>& connections, RecordReader* records,
    const LoopParameters& parameters, pid_t server)
{
    // One epoll set watches the record stream, every socket for closure and, for ser2net, every
    // pseudo-terminal master. The set is built afresh on each call, and EpollCloser closes it on
    // any exit.
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0)
        throw SystemFailure("epoll_create1");
    struct EpollCloser {
        int fd;
        ~EpollCloser() { close(fd); }
    } closer { epoll };
    // Three kinds of event share data.u64: all ones for the records, bit 32 plus the index for a
    // socket, and the plain index for a pseudo-terminal. Connection 5 gives 0x100000005 and 5;
    // indexes stay far below 2^32, so the kinds never collide.
    constexpr uint64_t kRecordsTag = ~uint64_t { 0 };
    constexpr uint64_t kPeerTag = uint64_t { 1 } << 32;
    auto add = [&](int fd, uint32_t events, uint64_t tag) {
        epoll_event event {};
        event.events = events;
        event.data.u64 = tag;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) < 0)
            throw SystemFailure("epoll_ctl");
    };
    if (records)
        add(records->Fd(), EPOLLIN, kRecordsTag);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // The servers never send: anything here is the end of the connection.
        add(connections[i].fd, EPOLLRDHUP, kPeerTag | i);
        if (connections[i].device >= 0)
            add(connections[i].device, EPOLLIN, i);
    }

    std::vector<int64_t> latencies;
    // Reserves room for at most 4,000,000 latencies plus one per connection, so a large --words
    // does not reserve more up front.
    latencies.reserve(static_cast<std::size_t>(std::min<long>(parameters.maxWords, 4'000'000))
        + connections.size());
    const int64_t start = MonotonicNs();
    const int64_t measureFrom = start + parameters.warmupNs;
    const int64_t measureUntil = measureFrom + parameters.measureNs;
    long measured = 0;
    long outstanding = 0;
    bool stopping = false;
    int64_t stoppedAt = 0;
    std::optional<CpuSample> cpuFrom;
    CpuSample cpuTo;
    int64_t lastProgress = start;
    int64_t now = start;

    // Every connection starts with one word in flight before the first wait; outstanding counts
    // words sent but not yet completed.
    for (std::size_t i = 0; i < connections.size(); ++i) {
        SendNext(connections[i], i);
        ++outstanding;
    }
    // Handles one completed word. A latency is kept only with port records, and only for a word
    // sent after warm-up. The throughput count covers completions from measureFrom until stopping.
    // Once stopping, no word is sent again, so outstanding can only fall to zero.
    auto complete = [&](std::size_t index, int64_t portNs) {
        Connection& connection = connections[index];
        connection.inFlight = false;
        --outstanding;
        if (records && connection.sentNs >= measureFrom)
            latencies.push_back(portNs - connection.sentNs);
        if (now >= measureFrom && !stopping)
            ++measured;
        if (!stopping) {
            SendNext(connection, index);
            ++outstanding;
        }
        lastProgress = now;
    };
    auto onRecord = [&](const PortRecord& record) {
        // The index is derived first, then every check must pass: the right address, a value at or
        // above kWordBase, an index within the connections, a word in flight and exactly the word
        // expected. Anything else, such as a second record for a word already completed, throws.
        const int64_t index = (int64_t { record.value } - kWordBase) / kWordStride;
        if (record.address != kDataPort || record.value < kWordBase
            || index >= static_cast<int64_t>(connections.size())
            || !connections[static_cast<std::size_t>(index)].inFlight
            || connections[static_cast<std::size_t>(index)].expected != record.value) {
            throw Failure("unexpected PortOut(" + std::to_string(record.address) + ", "
                + std::to_string(record.value) + ")");
        }
        complete(static_cast<std::size_t>(index), record.monotonicNs);
    };

    epoll_event events[512];
    for (;;) {
        // The 5 ms timeout makes the time checks below run even when no event arrives.
        const int count = epoll_wait(epoll, events, 512, 5);
        if (count < 0 && errno != EINTR)
            throw SystemFailure("epoll_wait");
        now = MonotonicNs();
        // The starting CPU sample is taken at the first wakeup at or after the end of warm-up.
        if (!cpuFrom && now >= measureFrom)
            cpuFrom = SampleCpu(server);
        for (int e = 0; e < count; ++e) {
            const uint64_t tag = events[e].data.u64;
            if (tag == kRecordsTag) {
                if (!records->Drain(onRecord))
                    throw Failure("the server closed its port record stream (did it end?)");
            } else if (tag & kPeerTag) {
                throw Failure("the server closed connection " + std::to_string(tag & 0xFFFFFFFF));
            } else {
                Connection& connection = connections[tag];
                char chunk[256];
                const ssize_t length = read(connection.device, chunk, sizeof chunk);
                if (length <= 0) {
                    if (length < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    throw SystemFailure("reading a pseudo-terminal");
                }
                connection.arrived.append(chunk, static_cast<std::size_t>(length));
                // The bytes so far must be a prefix of the word sent. More bytes than the word,
                // different bytes, or bytes while nothing is in flight all fail.
                if (!connection.inFlight
                    || connection.arrived.size() > static_cast<std::size_t>(connection.textLength)
                    || std::string_view(connection.text, connection.arrived.size())
                        != connection.arrived)
                    throw Failure("unexpected bytes on a pseudo-terminal: " + connection.arrived);
                // The word completes when it has arrived whole. It is timed at this wakeup, since
                // a pseudo-terminal gives no timestamp.
                if (connection.arrived.size() == static_cast<std::size_t>(connection.textLength))
                    complete(tag, now);
            }
        }
        // Stops when the measuring time is over or maxWords completions were counted, and samples
        // CPU at that moment.
        if (!stopping && (now >= measureUntil || measured >= parameters.maxWords)) {
            stopping = true;
            stoppedAt = now;
            cpuTo = SampleCpu(server);
        }
        // Leaves only when no word is in flight, so Measure's next take on the same connections
        // starts with none outstanding.
        if (stopping && outstanding == 0)
            break;
        // Ten seconds with no completion at all ends the run rather than waiting forever.
        if (now - lastProgress > 10 * kSecond)
            throw Failure(std::to_string(outstanding) + " code words did not arrive within 10 s");
    }

    LoopResult result;
    result.words = measured;
    // Without a first CPU sample, foreignCpus stays NaN, which Measure accepts as quiet.
    if (cpuFrom)
        result.foreignCpus = ForeignCpus(*cpuFrom, cpuTo);
    // Words per second over the time actually measured: 400,000 words with stoppedAt 2.0 s after
    // measureFrom gives 200,000. A stop at maxWords shortens the divisor to match.
    result.wordsPerSecond
        = static_cast<double>(measured) / (static_cast<double>(stoppedAt - measureFrom) / kSecond);
    if (records) {
        result.p50Us = Percentile(latencies, 0.50) / 1000.0;
        result.p99Us = Percentile(latencies, 0.99) / 1000.0;
    }
    return result;
}

// The figure from the quietest of a few takes, so that a build elsewhere on
// the machine does not decide it.
LoopResult Measure(std::vector<Connection>& connections, RecordReader* records,
    const Options& options, const LoopParameters& parameters, pid_t server, int& noisy)
{
    // Keeps the take with the least foreign CPU, and returns at the first take at or under
    // maxForeignCpus, with NaN counting as under. With three attempts at 0.6, 0.4 and 0.5 against
    // 0.25, the 0.4 take is returned and noisy goes up by one.
    LoopResult best;
    for (int attempt = 1; attempt <= options.attempts; ++attempt) {
        const LoopResult loop = ClosedLoop(connections, records, parameters, server);
        if (attempt == 1 || loop.foreignCpus < best.foreignCpus)
            best = loop;
        if (std::isnan(loop.foreignCpus) || loop.foreignCpus <= options.maxForeignCpus)
            return best;
        if (attempt < options.attempts)
            Progress("  other work took %.2f CPU meanwhile: measuring again", loop.foreignCpus);
    }
    ++noisy;
    return best;
}

// ------------------------------------------------------------------ runs

struct RunResult {
    // loops is keyed by (idle, active), and bytesPerIdle and secondsToOpen by idle level.
    // mostConnections is the largest level fully opened or, after a stall, the count reached then.
    std::map<std::pair<int, int>, LoopResult> loops; // (idle, active)
    double startMs = NAN;
    std::map<int, double> bytesPerIdle;
    std::map<int, double> secondsToOpen;
    int mostConnections = 0;
    std::string acceptFailure;
    // Figures kept although the machine was busy in every take.
    int noisy = 0;
};

// Shared by every run: the copied options, the CPU the servers are pinned to (−1 for none), the
// listener probe, the work directory, and the loop timings that main derives from the options.
struct Context {
    Options options;
    int serverCpu = -1;
    ListenerProbe probe;
    std::string workDir;
    LoopParameters loop {};
};

// Stops the child whatever happens to the run.
struct ChildGuard {
    // A pid of −1 or 0 leaves the child alone; StartPortTarget sets −1 once the target is ready,
    // handing the child to its caller.
    pid_t pid;
    ~ChildGuard()
    {
        if (pid > 0)
            StopChild(pid);
    }
};

// ser2net's log name. Port targets build theirs in StartPortTarget with a tag, so start-up takes
// and runs keep separate logs.
std::string LogPath(const Context& context, Target target, int run)
{
    return context.workDir + "/" + Name(target) + "-" + std::to_string(run) + ".log";
}

// A server under test, listening, and the stream of its PortOut calls.
struct PortTarget {
    // The reader owns the record descriptor; whoever receives this value must stop the pid.
    std::unique_ptr<RecordReader> records;
    pid_t pid = -1;
    int port = 0;
    double startMs = NAN;
    std::string logPath;
};

// Until the kernel has done with the sockets of the run before: a server
// that starts while thousands of connections are torn down starts slower.
void Settle()
{
    const int64_t deadline = MonotonicNs() + 10 * kSecond;
    while (MonotonicNs() < deadline) {
        std::ifstream sockstat("/proc/net/sockstat");
        std::string line;
        long inUse = -1;
        while (std::getline(sockstat, line)) {
            if (std::sscanf(line.c_str(), "TCP: inuse %ld", &inUse) == 1)
                break;
        }
        if (inUse >= 0 && inUse < 16)
            break;
        SleepNs(20'000'000);
    }
    SleepNs(200'000'000);
}

// Starts the target and waits until it listens; the caller stops it.
PortTarget StartPortTarget(Context& context, Target target, const std::string& tag)
{
    const Options& options = context.options;
    const int port = target == Target::Server ? CODE_WORD_PORT : options.baselinePort;
    // A listener already on the port would take the connections, so the run stops before starting
    // anything.
    if (context.probe.Listeners().count(port))
        throw Failure("port " + std::to_string(port) + " is already in use; nothing to measure");

    ChildSpec spec;
    spec.name = Name(target);
    spec.logPath = context.workDir + "/" + Name(target) + "-" + tag + ".log";
    spec.softDescriptorLimit = options.childDescriptorLimit;
    spec.cpu = context.serverCpu;
    if (target == Target::Server) {
        spec.argv = { options.server };
        spec.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    } else {
        spec.argv = { options.baseline, std::to_string(port) };
    }

    std::string libraryDir;
    int recordFd = -1;
    int childEnd = -1;
    // With "pipe", an anonymous pipe's write end is handed to the child. With "record", the
    // recording build writes to a named FIFO in the work directory, whose path it gets from
    // LPT_IO_RECORD.
    if (options.recorder == "pipe") {
        libraryDir = RealPath(options.portlogDir);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0)
            throw SystemFailure("pipe2");
        // Room for bursts of all active connections at once.
        fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
        // Nonblocking, as Drain needs in order to stop at EAGAIN.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        recordFd = ends[0];
        childEnd = ends[1];
        spec.passFd = childEnd;
        spec.env.emplace_back("LPT_BENCH_PORT_FD", "3");
    } else {
        libraryDir = RealPath(options.recordDir);
        const std::string fifo = context.workDir + "/" + Name(target) + "-" + tag + ".fifo";
        // Removes a FIFO left by an earlier use of the same tag, so mkfifo does not fail with
        // EEXIST.
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) < 0)
            throw SystemFailure("mkfifo " + fifo);
        // Opened first, so that the server's open for writing does not block.
        recordFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (recordFd < 0)
            throw SystemFailure("open " + fifo);
        fcntl(recordFd, F_SETPIPE_SZ, 1 << 20);
        spec.env.emplace_back("LPT_IO_RECORD", fifo);
    }
    PortTarget result;
    result.records = std::make_unique<RecordReader>(recordFd, options.recorder == "pipe");
    result.port = port;
    result.logPath = spec.logPath;
    spec.env.emplace_back("LD_LIBRARY_PATH", libraryDir);

    // Settles before the clock starts, so the start-up time leaves out the wait for old sockets.
    Settle();
    const int64_t started = MonotonicNs();
    ChildGuard child { StartChild(spec) };
    // Only the child may keep the write end; the reader then sees end of file when the child ends,
    // instead of waiting on the parent's own copy.
    if (childEnd >= 0)
        close(childEnd);

    // Start to listening: the socket appears in LISTEN state, owned by the child.
    for (;;) {
        const auto listeners = context.probe.Listeners();
        const auto it = listeners.find(port);
        if (it != listeners.end()) {
            const int64_t listening = MonotonicNs();
            if (!OwnsSocket(child.pid, it->second.inode))
                throw Failure("another process listens on port " + std::to_string(port));
            result.startMs = static_cast<double>(listening - started) / 1e6;
            break;
        }
        if (!ChildAlive(child.pid))
            throw Failure(
                std::string(Name(target)) + " ended before listening:\n" + LogTail(spec.logPath));
        if (MonotonicNs() - started > 30 * kSecond)
            throw Failure(std::string(Name(target)) + " did not listen within 30 s:\n"
                + LogTail(spec.logPath));
        SleepNs(100'000);
    }
    // Fails unless MapsFrom finds libraryDir in the child, the check that libio.so came from the
    // directory this run chose.
    if (!MapsFrom(child.pid, libraryDir))
        throw Failure(std::string(Name(target)) + " did not load libio.so from " + libraryDir);
    result.pid = child.pid;
    child.pid = -1;
    return result;
}

// Start to listening alone, with nothing else going on.
double MeasureStart(Context& context, Target target, int run)
{
    PortTarget started = StartPortTarget(context, target, "start-" + std::to_string(run));
    ChildGuard child { started.pid };
    return started.startMs;
}

// One run of a port target: let the server's descriptor count settle, open the idle levels upward
// while measuring memory, then measure every active count at each idle level going downward,
// closing all connections at the end.
RunResult RunPortTarget(Context& context, Target target, int run)
{
    const Options& options = context.options;
    PortTarget started = StartPortTarget(context, target, std::to_string(run));
    ChildGuard child { started.pid };
    RecordReader& records = *started.records;
    const int port = started.port;
    RunResult result;
    result.startMs = started.startMs;

    // Some servers open more after listen (the baseline its epoll).
    const int base = StableDescriptors(child.pid);
    std::vector<int> idle;
    // First uses of the accept path are not the connections' own cost.
    OpenPaced(context.probe, child.pid, port, 8, idle);
    WaitDescriptors(child.pid, base + 8, true);
    CloseAll(idle);
    WaitDescriptors(child.pid, base, false);
    SleepNs(20'000'000);

    // Resident memory with no generator connections open, the base of every bytes-per-connection
    // figure.
    const int64_t residentBefore = ResidentBytes(child.pid);
    std::vector<int> levels;
    // Levels are ascending, so each one opens only the difference: for 0, 1000 and 10000 it opens
    // 1000, then 9000 more.
    for (const int level : options.idle) {
        if (level == 0) {
            levels.push_back(0);
            continue;
        }
        const int64_t openFrom = MonotonicNs();
        try {
            OpenPaced(context.probe, child.pid, port, level - static_cast<int>(idle.size()), idle);
            // The server holds base + level descriptors only once it has accepted every idle
            // connection.
            WaitDescriptors(child.pid, base + level, true);
        } catch (const AcceptStalled& stalled) {
            result.acceptFailure = stalled.what();
            result.mostConnections
                = std::max(result.mostConnections, CountDescriptors(child.pid) - base);
            Progress("  %s: %s", Name(target), stalled.what());
            break;
        }
        result.secondsToOpen[level] = static_cast<double>(MonotonicNs() - openFrom) / kSecond;
        // Notifications of the last ones may still be on their way.
        SleepNs(50'000'000);
        const int64_t resident = ResidentBytes(child.pid);
        // Growth since residentBefore spread over the level: 20,480,000 more bytes at 10,000
        // connections gives 2,048 each.
        result.bytesPerIdle[level] = static_cast<double>(resident - residentBefore) / level;
        result.mostConnections = level;
        levels.push_back(level);
        Progress("  %s: %d idle connections, %.0f bytes each, opened in %.2f s", Name(target),
            level, result.bytesPerIdle[level], result.secondsToOpen[level]);
    }
    // Returning here leaves loops empty, so every throughput and latency figure of this run reads
    // as NaN.
    if (!result.acceptFailure.empty()) {
        // The server may be stuck on a full accept queue; measure nothing more.
        CloseAll(idle);
        return result;
    }

    // Walks the levels downward. CloseAll keeps the first *level idle connections, so 10000, then
    // 1000, then 0 are reached without reopening any.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        CloseAll(idle, static_cast<std::size_t>(*level));
        WaitDescriptors(child.pid, base + *level, false);
        for (const int active : options.active) {
            std::vector<int> fds;
            // Active connections come on top of the idle ones and must all be accepted, counted as
            // base + level + active, before measuring starts.
            OpenPaced(context.probe, child.pid, port, active, fds);
            WaitDescriptors(child.pid, base + *level + active, true);
            // Connection i takes index i, which fixes the range of words its records must fall in.
            std::vector<Connection> connections(fds.size());
            for (std::size_t i = 0; i < fds.size(); ++i)
                connections[i].fd = fds[i];
            const LoopResult loop
                = Measure(connections, &records, options, context.loop, child.pid, result.noisy);
            result.loops[{ *level, active }] = loop;
            Progress("  %s: idle %d, active %d: %.0f words/s, p50 %.1f us, p99 %.1f us (%ld words; "
                     "other load %s CPU)",
                Name(target), *level, active, loop.wordsPerSecond, loop.p50Us, loop.p99Us,
                loop.words, Fixed(loop.foreignCpus, 2).c_str());
            CloseAll(fds);
            // Waits for the server to close them too, so the next count starts from base + level.
            WaitDescriptors(child.pid, base + *level, false);
        }
    }
    CloseAll(idle);
    return result;
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
};

// ser2net is measured only with no idle connections. Connection i goes to port ser2netPortBase +
// i, which the written configuration joins to pseudo-terminal i, and each word is read back from
// that terminal's master.
RunResult RunSer2net(Context& context, int run)
{
    const Options& options = context.options;
    const int most = *std::max_element(options.active.begin(), options.active.end());
    const auto listeners = context.probe.Listeners();
    for (int i = 0; i < most; ++i) {
        if (listeners.count(options.ser2netPortBase + i))
            throw Failure(
                "port " + std::to_string(options.ser2netPortBase + i) + " is already in use");
    }

    // One pseudo-terminal per port, up to the largest active count; PtyCloser closes both ends on
    // every exit.
    std::vector<Pty> ptys(static_cast<std::size_t>(most));
    struct PtyCloser {
        std::vector<Pty>& ptys;
        ~PtyCloser()
        {
            for (auto& pty : ptys) {
                if (pty.master >= 0)
                    close(pty.master);
                if (pty.slave >= 0)
                    close(pty.slave);
            }
        }
    } closer { ptys };
    termios raw {};
    // Raw mode, so the terminal passes bytes through unchanged instead of echoing them or
    // buffering lines.
    cfmakeraw(&raw);
    for (auto& pty : ptys) {
        char name[64];
        if (openpty(&pty.master, &pty.slave, name, &raw, nullptr) < 0)
            throw SystemFailure("openpty");
        // The generator's ends must not pass into ser2net, which opens the slave side by the path
        // in its configuration. The master is nonblocking for ClosedLoop's reads.
        fcntl(pty.master, F_SETFD, FD_CLOEXEC);
        fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
        fcntl(pty.master, F_SETFL, O_NONBLOCK);
        pty.path = name;
    }

    // One TCP port per pseudo-terminal, raw bytes both ways.
    const std::string config = context.workDir + "/ser2net-" + std::to_string(run) + ".yaml";
    {
        std::ofstream file(config);
        file << "%YAML 1.1\n---\n";
        for (int i = 0; i < most; ++i) {
            file << "connection: &c" << i << "\n"
                 << "  accepter: tcp,127.0.0.1," << options.ser2netPortBase + i << "\n"
                 << "  enable: on\n"
                 << "  connector: serialdev," << ptys[static_cast<std::size_t>(i)].path
                 << ",115200n81,local\n";
        }
        // Checked while the stream is still open, since a write error sets its fail state.
        if (!file)
            throw Failure("cannot write " + config);
    }
    ChildSpec spec;
    spec.name = "ser2net";
    spec.logPath = LogPath(context, Target::Ser2net, run);
    spec.cpu = context.serverCpu;
    spec.argv = { options.ser2net, "-n", "-u", "-c", config, "-P",
        context.workDir + "/ser2net-" + std::to_string(run) + ".pid" };

    RunResult result;
    Settle();
    const int64_t started = MonotonicNs();
    ChildGuard child { StartChild(spec) };
    for (;;) {
        const auto now = context.probe.Listeners();
        int listening = 0;
        for (int i = 0; i < most; ++i)
            listening += static_cast<int>(now.count(options.ser2netPortBase + i));
        // Start-up counts only once every port listens; ownership is checked on the first port
        // only.
        if (listening == most) {
            if (!OwnsSocket(child.pid, now.at(options.ser2netPortBase).inode))
                throw Failure(
                    "another process listens on port " + std::to_string(options.ser2netPortBase));
            result.startMs = static_cast<double>(MonotonicNs() - started) / 1e6;
            break;
        }
        if (!ChildAlive(child.pid))
            throw Failure("ser2net ended before listening:\n" + LogTail(spec.logPath));
        if (MonotonicNs() - started > 30 * kSecond)
            throw Failure("ser2net did not listen within 30 s:\n" + LogTail(spec.logPath));
        SleepNs(1'000'000);
    }

    for (const int active : options.active) {
        std::vector<int> fds;
        // Connections go to consecutive ports from the base, so connection i reaches
        // pseudo-terminal i.
        for (int i = 0; i < active; ++i)
            fds.push_back(StartConnect(options.ser2netPortBase + i));
        WaitConnected(fds, 0, 10 * kSecond);
        std::vector<Connection> connections(fds.size());
        for (std::size_t i = 0; i < fds.size(); ++i) {
            connections[i].fd = fds[i];
            // Every active count reuses the same pseudo-terminals, with connection i always on
            // terminal i.
            connections[i].device = ptys[i].master;
        }
        const LoopResult loop
            = Measure(connections, nullptr, options, context.loop, child.pid, result.noisy);
        result.loops[{ 0, active }] = loop;
        Progress("  ser2net: active %d: %.0f words/s (%ld words; other load %s CPU)", active,
            loop.wordsPerSecond, loop.words, Fixed(loop.foreignCpus, 2).c_str());
        CloseAll(fds);
        // ser2net closes the device once it sees the end of the connection.
        SleepNs(100'000'000);
    }
    return result;
}

// ---------------------------------------------------------------- report

using Runs = std::map<Target, std::vector<RunResult>>;

// Inserts from the right so that earlier positions stay valid: 1234567 gets a comma at 4, then at
// 1, giving 1,234,567.
std::string Thousands(double value)
{
    if (std::isnan(value))
        return "–";
    std::string digits = std::to_string(static_cast<long long>(std::llround(value)));
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

// A figure of each run, through pick; NaN where the run lacks it.
template <typename Pick> std::vector<double> PerRun(const Runs& runs, Target target, Pick pick)
{
    std::vector<double> values;
    const auto it = runs.find(target);
    if (it == runs.end())
        return values;
    for (const auto& run : it->second)
        values.push_back(pick(run));
    return values;
}

template <typename Pick> double MedianOf(const Runs& runs, Target target, Pick pick)
{
    return Median(PerRun(runs, target, pick));
}

// Median over runs of the run's own ratio to the baseline.
template <typename Pick> double MedianRatio(const Runs& runs, Target target, Pick pick)
{
    const auto values = PerRun(runs, target, pick);
    const auto base = PerRun(runs, Target::Baseline, pick);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < values.size() && i < base.size(); ++i)
        ratios.push_back(values[i] / base[i]);
    return Median(ratios);
}

// A missing (idle, active) pair gives NaN, as for a run that stalled before its loops or for
// ser2net at any idle level but 0.
auto LoopField(int idle, int active, double LoopResult::*field)
{
    return [=](const RunResult& run) {
        const auto it = run.loops.find({ idle, active });
        return it == run.loops.end() ? NAN : it->second.*field;
    };
}

struct Goal {
    std::string text;
    bool met;
};

// Writes the tables to a string. When the Server and baseline both ran, it also appends each goal
// to goals and lists them at the end.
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
                // ser2net is measured only with no idle connections, so its cells in other rows
                // stay empty.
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
        // Level 0 has no per-connection memory or opening time.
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

    // Gathers the foreign CPU of every take kept, over every target and run. NaN values are
    // dropped, and the paragraph appears only when at least one value remains.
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

    // The goals compare the Server against the baseline, so they need both.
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
            // Written with ! so that a NaN ratio fails, while the std::min and std::max below pass
            // over NaN and keep the worst real value.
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
            // Compares the Server's own medians at 0 and at the most idle connections, not its
            // ratios to the baseline. Throughput falling from 200,000 to 180,000 words per second
            // gives −0.1, shown as −10.0 %.
            auto change = [&](double LoopResult::*field) {
                const double at0 = MedianOf(runs, Target::Server, LoopField(0, active, field));
                const double atMost
                    = MedianOf(runs, Target::Server, LoopField(most, active, field));
                return atMost / at0 - 1;
            };
            const double t = change(&LoopResult::wordsPerSecond);
            const double p50 = change(&LoopResult::p50Us);
            const double p99 = change(&LoopResult::p99Us);
            // Each of the three changes must be strictly under 20 % in either direction; NaN
            // fails.
            if (!(std::abs(t) < 0.2 && std::abs(p50) < 0.2 && std::abs(p99) < 0.2))
                steady = false;
            // tellp is 0 only before the first entry, so separators go only between entries.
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

        // Starts at INT_MAX until the first run lowers it. runs.at cannot throw, because the
        // Server's runs were checked above. Of the runs that stalled, the last one's text is the
        // one shown.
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

// ------------------------------------------------------------------ setup

// A network namespace of our own: nobody else's server on our ports, and no
// traffic beyond its loopback.
bool EnterOwnNetworkNamespace()
{
    if (unshare(CLONE_NEWNET) < 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The comma expression sets IFF_UP inside the chain, so each step runs only when the one
    // before it succeeded.
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, true) && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // getaddrinfo with AI_ADDRCONFIG (ser2net's) finds no IPv4 at all while
    // 127.0.0.1 is the only address; a second one on loopback will do.
    ifreq alias {};
    std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(0x7F000002u);
    up = up && ioctl(fd, SIOCSIFADDR, &alias) == 0;
    if (fd >= 0)
        close(fd);
    // Failing here ends the program, since the generator is already in the new namespace without a
    // usable loopback.
    if (!up)
        throw SystemFailure("setting up loopback in the new network namespace");
    return true;
}

// Raises the soft limit to the hard one and reads it back. It fails early when the limit is below
// the largest idle level plus twice the largest active count plus 64: idle 10000 with active 256
// needs 10,576.
void RaiseOwnDescriptorLimit(const Options& options)
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    const int most = *std::max_element(options.active.begin(), options.active.end());
    const rlim_t needed = static_cast<rlim_t>(options.idle.back() + 2 * most + 64);
    if (limit.rlim_cur < needed)
        throw Failure("the generator needs " + std::to_string(needed)
            + " descriptors; the hard limit is " + std::to_string(limit.rlim_max));
}

// The CPU for the servers, or -1. Pinning keeps the scheduler from moving
// the two ends of a closed loop between CPUs from one run to the next.
int PinGenerator(const std::string& pin)
{
    if (pin == "none")
        return -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) < 0)
        throw SystemFailure("sched_getaffinity");
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    const int serverCpu = pin == "split" && cpus.size() >= 2 ? cpus[1] : cpus[0];
    if (pin == "split" && cpus.size() < 2)
        Progress("note: one CPU only; generator and server share it");
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_SET(cpus[0], &own);
    if (sched_setaffinity(0, sizeof own, &own) < 0)
        throw SystemFailure("sched_setaffinity");
    return serverCpu;
}

// Stops every child and exits with 128 plus the signal number, 130 for SIGINT. _exit skips
// destructors and atexit handlers.
void OnSignal(int signal)
{
    KillAllChildren();
    _exit(128 + signal);
}

} // namespace

int main(int argc, char** argv)
{
    Options options = ParseOptions(argc, argv);
    // With SIGPIPE ignored, a write to a closed peer returns an error instead of ending the
    // generator.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        RaiseOwnDescriptorLimit(options);
        // Without a namespace of its own, a listener of another process on the same ports is
        // caught by the checks in StartPortTarget and RunSer2net.
        if (options.netns && !EnterOwnNetworkNamespace())
            Progress("note: no network namespace of our own (%s); using this one's loopback",
                std::strerror(errno));
        // A missing ser2net drops only that target.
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
            // An existing directory is fine; the result of mkdir is not checked.
            mkdir(workDir.c_str(), 0755);
        }
        Context context { options, -1, ListenerProbe(), workDir, {} };
        context.loop.warmupNs = static_cast<int64_t>(options.warmupSeconds * kSecond);
        context.loop.measureNs = static_cast<int64_t>(options.seconds * kSecond);
        context.loop.maxWords = options.maxWords;
        // Pinned before any child starts, so every server gets the chosen CPU.
        context.serverCpu = PinGenerator(options.pin);
        Progress("logs in %s", workDir.c_str());

        // Start-up first, each on a quiet machine, not after a run's teardown.
        std::map<Target, std::vector<double>> starts;
        // Start-up is timed for every run first, on a quiet machine. ser2net's start-up is taken
        // only within its run.
        for (int run = 1; run <= options.runs; ++run) {
            for (const Target target : options.targets) {
                if (target != Target::Ser2net)
                    starts[target].push_back(MeasureStart(context, target, run));
            }
        }
        Runs runs;
        // Run-major order: within each run every target is started afresh in turn, which keeps run
        // i of each target close in time for MedianRatio's pairing.
        for (int run = 1; run <= options.runs; ++run) {
            for (const Target target : options.targets) {
                Progress("run %d of %d: %s", run, options.runs, Name(target));
                if (target == Target::Ser2net) {
                    runs[target].push_back(RunSer2net(context, run));
                    continue;
                }
                RunResult result = RunPortTarget(context, target, run);
                // Replaces the start-up time taken during the run with the quiet one timed above
                // for the same run.
                result.startMs = starts[target][static_cast<std::size_t>(run - 1)];
                Progress("  %s: start to listening %.1f ms", Name(target), result.startMs);
                runs[target].push_back(std::move(result));
            }
        }

        std::vector<Goal> goals;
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
