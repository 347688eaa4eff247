#include "worker_threads.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

namespace qorin::testing {

namespace {

std::string first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A connection's last steps on the server (freeing its TLS session) follow
// the end that the client sees; the window waits for them.
constexpr auto settle_time = std::chrono::milliseconds(100);

}  // namespace

std::optional<ServerLaunch> two_worker_launch() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0)
        return std::nullopt;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mask))
            cpus.push_back(cpu);
    }
    if (cpus.size() < 2)
        return std::nullopt;
    ServerLaunch launch;
    launch.launcher = {"/usr/bin/taskset", "-c",
                       std::to_string(cpus[0]) + "," + std::to_string(cpus[1])};
    return launch;
}

WorkerThreads::WorkerThreads(pid_t pid) : pid_(pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::pair<std::size_t, pid_t>> by_place;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        const std::string name = first_line(task.path() / "comm");
        if (name.rfind("worker-", 0) == 0) {
            by_place.emplace_back(std::stoul(name.substr(7)),
                                  static_cast<pid_t>(std::stol(task.path().filename().string())));
        }
    }
    std::sort(by_place.begin(), by_place.end());
    for (const auto& [place, tid] : by_place)
        threads_.push_back(tid);
}

std::vector<std::uint64_t> WorkerThreads::cpu_nanoseconds() const {
    std::vector<std::uint64_t> used;
    for (pid_t tid : threads_) {
        // The first field: time on a CPU, in nanoseconds.
        const std::string line = first_line("/proc/" + std::to_string(pid_) + "/task/" +
                                            std::to_string(tid) + "/schedstat");
        used.push_back(line.empty() ? 0 : std::stoull(line));
    }
    return used;
}

std::optional<std::size_t> WorkerThreads::which_ran(const std::function<void()>& work,
                                                    std::string* report) const {
    std::this_thread::sleep_for(settle_time);
    const auto before = cpu_nanoseconds();
    work();
    std::this_thread::sleep_for(settle_time);
    const auto after = cpu_nanoseconds();
    std::vector<std::uint64_t> used(threads_.size());
    std::string text;
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        used[i] = after[i] - before[i];
        text += "worker " + std::to_string(i) + " used " + std::to_string(used[i] / 1000) + " µs; ";
    }
    if (report != nullptr)
        *report = text;
    if (used.empty())
        return std::nullopt;
    const auto busiest =
        static_cast<std::size_t>(std::max_element(used.begin(), used.end()) - used.begin());
    // A TLS handshake takes a worker hundreds of microseconds; a worker
    // that only woke up takes a few.
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (i != busiest && used[i] * 4 > used[busiest])
            return std::nullopt;
    }
    return busiest;
}

}  // namespace qorin::testing
