#include <windows.h>

#include <bit>

#include "runtime/processor_budget.hpp"

namespace qorin {

// The processors of the process's affinity mask (within its processor group).
// Windows has no cgroup "cpu.max"; a job object's CPU rate limit throttles
// time rather than cores, so it does not change the count.
std::size_t usable_processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    const auto count = static_cast<std::size_t>(std::popcount(process_mask));
    return count == 0 ? 1 : count;
}

}  // namespace qorin
