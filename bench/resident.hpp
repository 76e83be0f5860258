#pragma once
// The process's resident memory, for the benchmarks that show it stays flat.
#include <unistd.h>

#include <fstream>

inline long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
