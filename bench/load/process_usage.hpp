// What the terminator under test has used, read from /proc: its own CPU time
// (all threads, user and system) and its memory. A terminator may be several
// processes (a master and its workers); each figure is their sum.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qorin::bench {

double cpu_seconds(const std::vector<pid_t>& pids);

struct MemoryUse {
    long rss_kib = 0;
    long pss_kib = 0;
};

MemoryUse memory_use(const std::vector<pid_t>& pids);

}  // namespace qorin::bench
