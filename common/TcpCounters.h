#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The kernel's extended TCP counters (TcpExt in /proc/net/netstat) of the
// caller's network namespace, by name; empty when they cannot be read.
// What tells a full accept queue: ListenOverflows and ListenDrops for
// handshakes dropped, SyncookiesSent and SyncookiesFailed for those answered
// with a cookie, whose connection is lost when the queue is still full as
// the peer's data comes, and TCPSynRetrans for a peer that waited for a
// second try.
inline std::map<std::string, int64_t> ReadTcpExtCounters(const char* path = "/proc/net/netstat")
{
    std::map<std::string, int64_t> counters;
    std::ifstream file(path);
    std::string names;
    std::string values;
    // A line of names, then a line of their values, each led by its group.
    while (std::getline(file, names) && std::getline(file, values)) {
        if (names.rfind("TcpExt:", 0) != 0)
            continue;
        std::istringstream nameWords(names);
        std::istringstream valueWords(values);
        std::string name;
        std::string value;
        nameWords >> name;
        valueWords >> value;
        while (nameWords >> name && valueWords >> value)
            counters[name] = std::stoll(value);
    }
    return counters;
}

// How much each of names grew from before to after; a counter missing from
// either reading counts as -1, which no expected growth matches.
inline std::map<std::string, int64_t> TcpCounterGrowth(const std::map<std::string, int64_t>& before,
    const std::map<std::string, int64_t>& after, const std::vector<std::string>& names)
{
    std::map<std::string, int64_t> growth;
    for (const std::string& name : names) {
        const auto from = before.find(name);
        const auto to = after.find(name);
        growth[name] = from == before.end() || to == after.end() ? -1 : to->second - from->second;
    }
    return growth;
}
