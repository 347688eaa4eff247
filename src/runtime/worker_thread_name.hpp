// The name a worker thread shows in the system's process tools.
#pragma once

#include <cstddef>

namespace qorin {

// Names the calling thread "worker-N" for the worker at place `worker`, so
// that `top -H`, `ps -L` and profilers tell the workers apart (the tests
// find them by it too).
void name_worker_thread(std::size_t worker);

}  // namespace qorin
