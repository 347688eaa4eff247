// How many CPUs the process may actually use, for sizing its worker loops.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qorin {

// The CPUs the process may run on (its affinity mask), lowered to its CPU
// quota where one is set (a container's limit), at least 1. A pinned or
// limited server runs no more event loops than it has processors for.
std::size_t usable_processor_count();

// The processors a cgroup v2 "cpu.max" line allows, rounded up: "max 100000"
// sets no limit (nullopt), "150000 100000" allows 2.
std::optional<std::size_t> processors_in_cpu_max(std::string_view cpu_max);

}  // namespace qorin
