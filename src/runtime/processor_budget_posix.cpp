/*
 * Works out a CPU count from three sources: the affinity mask, the online processor count when the
 * mask can't be read, and the cgroup quota, which can only lower the result. Each helper signals
 * "no answer" by 0 or nullopt, so an unreadable source drops out instead of failing the caller.
 * Nothing is cached: every call asks the system again.
 */
#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>

#include "runtime/processor_budget.hpp"

namespace qorin {

namespace {

std::optional<std::size_t> parse_count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits must fill the whole text: "max", an empty string, "-1" and "100 " all give nullopt,
    // as does a number too large for size_t.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::size_t affinity_processor_count() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Pid 0 means the calling thread. The 0 returned on failure makes usable_processor_count()
    // fall back to sysconf.
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0)
        return 0;
    return static_cast<std::size_t>(CPU_COUNT(&mask));
}

// The quota of the cgroup (v2) the process belongs to; none when the
// hierarchy is not mounted where expected or sets no limit.
std::optional<std::size_t> cgroup_processor_quota() {
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line)) {
        // The unified hierarchy's line is "0::/path".
        if (line.rfind("0::", 0) != 0)
            continue;
        std::string path = "/sys/fs/cgroup" + line.substr(3);
        // A limit set on any ancestor binds as well; the tightest one counts.
        std::optional<std::size_t> tightest;
        for (;;) {
            std::ifstream cpu_max(path + "/cpu.max");
            std::string limit;
            if (cpu_max && std::getline(cpu_max, limit)) {
                if (auto allowed = processors_in_cpu_max(limit);
                    allowed && (!tightest || *allowed < *tightest))
                    tightest = allowed;
            }
            // Climbs one directory per round: "/sys/fs/cgroup/a/b", then "/sys/fs/cgroup/a", then
            // "/sys/fs/cgroup", where the size check ends the loop after that level has been read.
            const auto slash = path.rfind('/');
            if (slash == std::string::npos ||
                path.size() <= std::string_view("/sys/fs/cgroup").size())
                break;
            path.resize(slash);
        }
        return tightest;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> processors_in_cpu_max(std::string_view cpu_max) {
    const auto space = cpu_max.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto quota = parse_count(cpu_max.substr(0, space));
    std::string_view period_text = cpu_max.substr(space + 1);
    while (!period_text.empty() && (period_text.back() == '\n' || period_text.back() == ' '))
        period_text.remove_suffix(1);
    const auto period = parse_count(period_text);
    if (!quota || !period || *period == 0)
        return std::nullopt;
    // Rounds up: 150000 and 100000 give 249999 / 100000 = 2. A quota of 0 gives 0, raised to 1
    // below.
    const std::size_t allowed = (*quota + *period - 1) / *period;
    return allowed == 0 ? 1 : allowed;
}

std::size_t usable_processor_count() {
    std::size_t count = affinity_processor_count();
    if (count == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<std::size_t>(online) : 1;
    }
    if (auto quota = cgroup_processor_quota(); quota && *quota < count)
        count = *quota;
    return count == 0 ? 1 : count;
}

}  // namespace qorin
