/*
 * Takes CPU time and memory figures from the text files under /proc and adds them up over a list
 * of pids. A file that cannot be opened yields no text, so a process that has gone counts as 0,
 * and a sum may fall between two calls.
 */
#include "process_usage.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace qorin::testing {

namespace {

// Number on the first line that starts with `name`, or 0 when none does. strtol skips the blanks
// and stops at the unit: "Pss:   5120 kB" gives 5120.
long field_kib(const std::string& path, const std::string& name) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(name, 0) == 0) {
            return std::strtol(line.c_str() + name.size(), nullptr, 10);
        }
    }
    return 0;
}

}  // namespace

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses; fields resume after
    // its last closing parenthesis, with field 3 (state) first.
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    // + 2 steps over the parenthesis and the blank after it: "7 (a b) S 1" leaves "S 1".
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {  // utime, stime
            ticks += std::stod(field);
        }
    }
    // At 100 ticks a second, 250 ticks give 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double cpu_seconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (const pid_t pid : pids) {
        total += cpu_seconds(pid);
    }
    return total;
}

MemoryUse memory_use(const std::vector<pid_t>& pids) {
    MemoryUse use;
    for (const pid_t pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid);
        use.rss_kib += field_kib(base + "/status", "VmRSS:");
        use.pss_kib += field_kib(base + "/smaps_rollup", "Pss:");
    }
    return use;
}

}  // namespace qorin::testing
