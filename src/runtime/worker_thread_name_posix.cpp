#include <pthread.h>

#include <string>

#include "runtime/worker_thread_name.hpp"

namespace qorin {

void name_worker_thread(std::size_t worker) {
    // Linux keeps at most 15 characters; "worker-" leaves 8 for the number.
    const std::string name = "worker-" + std::to_string(worker);
    (void)pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace qorin
