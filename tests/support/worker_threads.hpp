// Which of the server's worker threads served a connection, told from the
// outside: the CPU time that each worker thread has used (from
// /proc/PID/task/TID/schedstat), read before and after the connection. An
// idle worker waits in the kernel and uses none.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server.hpp"

namespace qorin::testing {

// A launch that pins the server to the first two CPUs this process may use,
// so that it runs exactly two workers; nothing when there are fewer than two.
std::optional<ServerLaunch> two_worker_launch();

class WorkerThreads {
  public:
    // The threads of the server `pid` named "worker-N", in the order of N.
    explicit WorkerThreads(pid_t pid);

    std::size_t count() const { return threads_.size(); }

    // The place N of the one worker that ran `work`, which
    // must give the server one connection from start to end; nothing when no
    // single worker stands out. `report` says what each used.
    std::optional<std::size_t> which_ran(const std::function<void()>& work,
                                         std::string* report = nullptr) const;

  private:
    std::vector<std::uint64_t> cpu_nanoseconds() const;

    pid_t pid_;
    std::vector<pid_t> threads_;
};

}  // namespace qorin::testing
