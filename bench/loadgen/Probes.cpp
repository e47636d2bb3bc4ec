/*
 * Inspects the machine and a child process from outside. Listening TCP sockets come through
 * netlink sock_diag. Descriptors, socket ownership, resident memory and mapped libraries come
 * through /proc. CPU time comes from /proc/stat and per-process stat files. ListenerProbe keeps
 * one netlink socket and a sequence number across dumps, while the free functions reopen their
 * /proc files on each call. CpuSample values are taken in pairs, and ForeignCpus and Cpus turn the
 * difference between two samples into CPUs used over that interval.
 */
#include "bench/loadgen/Probes.h"

#include "bench/loadgen/Failure.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel's TCP_LISTEN state number.
constexpr int kTcpListen = 10;

} // namespace

ListenerProbe::ListenerProbe()
{
    // The constructor throws if the socket cannot be made, so m_fd stays valid for the object's
    // whole life.
    m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (m_fd < 0)
        throw SystemFailure("sock_diag socket");
}

ListenerProbe::~ListenerProbe() { close(m_fd); }

// Returns a map from each local port to the accept queue length and inode of its socket. The
// request asks only for IPv4 sockets, so IPv6 listeners are absent.
std::map<int, Listener> ListenerProbe::Listeners()
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A fresh sequence number for each dump lets messages left over from an earlier dump be
    // skipped below.
    message.header.nlmsg_seq = ++m_sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // idiag_states is a bitmask indexed by state number, so 1 << 10 selects listeners only.
    message.request.idiag_states = 1u << kTcpListen;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(
            m_fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        < 0)
        throw SystemFailure("sock_diag request");

    std::map<int, Listener> listeners;
    // Aligned for nlmsghdr so the headers cast out of it are aligned. A dump can span several recv
    // calls, and each is parsed until NLMSG_DONE.
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t length = recv(m_fd, buffer, sizeof buffer, 0);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            throw SystemFailure("sock_diag reply");
        }
        int remaining = static_cast<int>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != m_sequence)
                continue;
            if (header->nlmsg_type == NLMSG_DONE)
                return listeners;
            if (header->nlmsg_type == NLMSG_ERROR)
                throw std::runtime_error("sock_diag refused the request");
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // For a listener, idiag_rqueue is the current accept queue length. Two listeners on
            // the same port but different addresses collapse into one entry, and the later one
            // wins.
            Listener& listener = listeners[ntohs(socket->id.idiag_sport)];
            listener.acceptQueue = socket->idiag_rqueue;
            listener.inode = socket->idiag_inode;
        }
    }
}

void SleepNs(int64_t ns)
{
    // Splits ns into whole seconds and the remainder, so 1'500'000'000 gives 1 s and 500'000'000
    // ns. On EINTR, nanosleep writes the remaining time back into duration, so the loop sleeps
    // only what is left.
    timespec duration { static_cast<time_t>(ns / 1'000'000'000),
        static_cast<long>(ns % 1'000'000'000) };
    while (nanosleep(&duration, &duration) < 0 && errno == EINTR) { }
}

// Skips the "." and ".." entries. Returns -1 when the directory cannot be opened, as after the
// process has exited.
int CountDescriptors(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = opendir(path.c_str());
    if (!directory)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(directory);
    return count;
}

// Looks for a descriptor link whose text is "socket:[inode]" in the kernel's form. Returns false
// when the directory cannot be opened.
bool OwnsSocket(pid_t pid, uint32_t inode)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* directory = opendir(path.c_str());
    if (!directory)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        // readlinkat does not add a terminator, so the comparison uses the returned length. A link
        // longer than the buffer is cut short and cannot match.
        const ssize_t length
            = readlinkat(dirfd(directory), entry->d_name, target, sizeof target - 1);
        if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == wanted) {
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
}

// Returns VmRSS converted from kB to bytes, or -1 when the file or the line is absent.
int64_t ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long long kib = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %lld kB", &kib) == 1)
            return kib * 1024;
    }
    return -1;
}

// Matches "directory/" anywhere in the lines of /proc/<pid>/maps, which name the file behind each
// mapping. The path therefore has to be spelled as it was mapped.
bool MapsFrom(pid_t pid, const std::string& directory)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    const std::string prefix = directory + "/";
    while (std::getline(maps, line)) {
        if (line.find(prefix) != std::string::npos)
            return true;
    }
    return false;
}

namespace {

// utime + stime of a process and all its threads, in clock ticks.
int64_t ProcessTicks(const std::string& statPath)
{
    std::ifstream file(statPath);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields follow its closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    int64_t utime = 0, stime = 0;
    // Skipping ") " puts the state field first, so counting starts at 3 and fields 14 and 15 are
    // utime and stime.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

} // namespace

CpuSample SampleCpu(pid_t child, const std::vector<pid_t>& others)
{
    CpuSample sample;
    sample.ns = MonotonicNs();
    std::ifstream stat("/proc/stat");
    std::string cpu;
    // user nice system idle iowait irq softirq steal
    int64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    // The first line of /proc/stat holds the totals over all CPUs.
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    // Steal is time the host gave to other guests: lost to us all the same.
    sample.machineTicks = user + nice + system + steal;
    sample.generatorTicks = ProcessTicks("/proc/self/stat");
    // A child pid of 0 or less adds no server ticks.
    sample.serverTicks = child > 0 ? ProcessTicks("/proc/" + std::to_string(child) + "/stat") : 0;
    sample.ownTicks = sample.generatorTicks + sample.serverTicks;
    for (const pid_t other : others)
        sample.ownTicks += ProcessTicks("/proc/" + std::to_string(other) + "/stat");
    return sample;
}

double ForeignCpus(const CpuSample& from, const CpuSample& to)
{
    // Subtracts this program's and its children's ticks from the machine's busy ticks. For
    // example, 300 machine ticks minus 150 own ticks over 2 s at 100 ticks per second gives 0.75
    // CPUs. A negative result is clamped to 0.
    const double ticks = static_cast<double>(
        (to.machineTicks - from.machineTicks) - (to.ownTicks - from.ownTicks));
    const double seconds = static_cast<double>(to.ns - from.ns) / 1e9;
    // Clock ticks are too coarse for less.
    if (seconds < 0.5)
        return NAN;
    return std::max(0.0, ticks / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds);
}

// pick selects the tick field, for example &CpuSample::serverTicks. The result is in CPUs over the
// interval, or NaN below half a second.
double Cpus(const CpuSample& from, const CpuSample& to, int64_t CpuSample::*pick)
{
    const double seconds = static_cast<double>(to.ns - from.ns) / 1e9;
    if (seconds < 0.5)
        return NAN;
    return static_cast<double>(to.*pick - from.*pick) / static_cast<double>(sysconf(_SC_CLK_TCK))
        / seconds;
}

// Polls every 20 ms, for up to 10 s, until fewer than 16 TCP sockets are in use system-wide, then
// sleeps 200 ms in either case. If the TCP line is never found, inUse stays -1 and polling runs
// until the deadline.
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
