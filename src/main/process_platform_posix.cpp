/*
 * Passes on the arguments, sets process-wide signal and descriptor limits, and ties reload
 * requests to SIGHUP.
 */
#include <signal.h>
#include <sys/resource.h>

#include <csignal>

#include "main/process_platform.hpp"

namespace qorin {

// POSIX hands the arguments over as bytes already.
std::vector<std::string> process_arguments(std::span<char* const> argv) {
    return {argv.begin(), argv.end()};
}

void prepare_process() {
    ::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    // An unprivileged process may raise its soft limit up to the hard one; on failure the old
    // limit stays.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

ReloadSignal::ReloadSignal(const asio::any_io_executor& executor) : signals_(executor, SIGHUP) {}

}  // namespace qorin
