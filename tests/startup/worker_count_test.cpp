// The number of worker loops follows the CPUs the process may use: its
// affinity mask and its cgroup CPU quota, not the machine's processor count.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "loopback.hpp"
#include "runtime/processor_budget.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

struct CpuMaxCase {
    const char* line;
    std::optional<std::size_t> processors;
};

TEST(ProcessorBudget, ReadsTheCgroupCpuMaxLine) {
    const CpuMaxCase cases[] = {
        {"max 100000", std::nullopt},    // no limit
        {"max 100000\n", std::nullopt},  // as read with its newline
        {"100000 100000", 1},            // one whole CPU
        {"150000 100000\n", 2},          // a part of a CPU still needs a loop
        {"50000 100000", 1},             // less than one CPU still gets one
        {"400000 100000", 4},
        {"1000 0", std::nullopt},  // a zero period sets nothing
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"-5 100000", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processors_in_cpu_max(c.line), c.processors) << '"' << c.line << '"';
}

std::size_t thread_count(int pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ++count;
    return count;
}

// The server's threads start before its "listen on" line; counted after it.
std::size_t threads_of_server_started_with(const cpu_set_t& mask) {
    cpu_set_t own;
    EXPECT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    // A child inherits the mask of the thread that starts it.
    EXPECT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    EXPECT_EQ(sched_setaffinity(0, sizeof(own), &own), 0);
    return thread_count(server.process().pid());
}

// The threads other than the worker loops are the same in both runs, so the
// difference is the difference in worker loops.
TEST(WorkerCount, OneWorkerLoopPerCpuTheProcessMayRunOn) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    if (usable_processor_count() < 2)
        GTEST_SKIP() << "needs two usable CPUs to tell a pinned server from a free one";

    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    const std::size_t free_threads = threads_of_server_started_with(own);
    const std::size_t pinned_threads = threads_of_server_started_with(one);
    EXPECT_EQ(free_threads - pinned_threads, usable_processor_count() - 1);
}

}  // namespace
}  // namespace qorin::testing
