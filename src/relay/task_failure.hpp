// What a client's task or relay threw, reported where the client's work ends.
#pragma once

#include <exception>

namespace qorin::relay {

// Logs what one client's task threw, then the task is over: a fatal stop was
// already reported on standard error and ends that client alone. Nothing
// escapes, not even a failure of the log line itself. Nothing for null.
void report_task_failure(const std::exception_ptr& thrown) noexcept;

}  // namespace qorin::relay
