#include "runtime/worker_thread_name.hpp"

namespace qorin {

// The MinGW-w64 headers of the Windows build do not declare
// SetThreadDescription: the threads stay unnamed there.
void name_worker_thread(std::size_t) {}

}  // namespace qorin
