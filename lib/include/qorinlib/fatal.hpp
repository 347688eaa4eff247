// The fatal stop: the program's one way of giving up on a failure it cannot
// continue from. It writes its diagnostic to standard error and throws
// `FatalStop`; the thread's owner decides what that ends (the process on the
// main thread, one task elsewhere).
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

#include "qorinlib/error.hpp"

namespace qorinlib {

class FatalStop : public std::exception {
  public:
    explicit FatalStop(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// Names the calling thread in fatal-stop diagnostics ("main" for the main thread).
void set_thread_name(std::string name);
const std::string& thread_name();

// The process exit status after a fatal stop on the main thread.
inline constexpr int fatal_stop_status = 101;

[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());
[[noreturn]] void fatal_stop(std::string_view message, const Error& error,
                             std::source_location where = std::source_location::current());

}  // namespace qorinlib
