// What a process has used so far, read from /proc: its CPU time (all threads,
// user and system) and its memory. The tests, the relay benchmark and the load
// generator all read it here. A program under test may be several processes
// (a master and its workers); the figures for a list of them are their sum.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qorin::testing {

// User and system CPU seconds of process `pid`; 0 for a process that is gone.
double cpu_seconds(pid_t pid);
double cpu_seconds(const std::vector<pid_t>& pids);

struct MemoryUse {
    long rss_kib = 0;
    long pss_kib = 0;
};

MemoryUse memory_use(const std::vector<pid_t>& pids);

}  // namespace qorin::testing
