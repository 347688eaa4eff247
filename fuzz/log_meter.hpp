// The log an input causes, measured on the program's own logger: output out
// of proportion to input is a fault as much as a crash is, since a client
// that turns a few bytes into many lines fills the disk and slows every
// other client's line.
#pragma once

#include <cstddef>
#include <string_view>

namespace qorin::fuzzing {

// What one input may log: a constant for the few lines any input may cause
// (the longest, a server name cut after 255 bytes and written escaped, is
// about 1.4 KB) and a few bytes per input byte. A line per item of a list in
// the input (some 60 bytes of log for 4 or 5 bytes of input) breaks it.
constexpr std::size_t log_bytes_allowed(std::size_t input_size) {
    return 2048 + 4 * input_size;
}

// Installs the program's logger, once per process, writing into a scratch
// directory, with its copy for standard output sent to /dev/null.
void install_measured_logger();

// Call before and after running one input: aborts, naming `target`, when the
// input logged more than log_bytes_allowed(input_size).
class LogMeter {
  public:
    LogMeter();
    void check(std::string_view target, std::size_t input_size) const;

  private:
    std::size_t size_before_;
};

}  // namespace qorin::fuzzing
