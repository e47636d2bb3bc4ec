/*
 * Measures what this process holds: open descriptors, resident memory and CPU time, read from
 * /proc and getrusage so a test can compare them before and after.
 */
#pragma once

#include <QDir>

#include <sys/resource.h>
#include <unistd.h>

// What this process holds, for tests that must give it all back.
namespace ProcessStats {

inline int OpenDescriptors()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

inline long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    // The second field of statm is resident pages; for example, 1000 pages of 4096 bytes give 1000
    // * 4 = 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace ProcessStats
