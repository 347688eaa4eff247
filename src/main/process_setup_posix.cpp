/*
 * Ignores SIGPIPE process-wide and raises the soft descriptor limit to the hard one; if either
 * call fails, startup goes on with the old setting.
 */
#include <signal.h>
#include <sys/resource.h>

#include "main/process_setup.hpp"

namespace qorin {

void prepare_process() {
    ::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace qorin
