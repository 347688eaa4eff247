// The process-wide logger that `init_logger` installs: a formatting stage that
// builds each line once, and an output stage with two outputs, the rolling log
// file and standard output, each under its own lock.
#pragma once

#include <mutex>

#include "qorinlib/logger.hpp"
#include "qorinlib/rolling_log_file.hpp"

namespace qorinlib::logger {

class InstalledLogger {
  public:
    explicit InstalledLogger(RollingLogFile file) : file_(std::move(file)) {}

    void log(const LogRecord& record);

  private:
    Result<void> write_file(std::string_view line_with_end);
    Result<void> write_console(std::string_view line_with_end);

    std::mutex file_lock_;
    RollingLogFile file_;
    std::mutex console_lock_;
};

// Installs `logger` for the rest of the process and sets the global maximum
// level to Info; fails, releasing `logger`, when one is already installed.
Result<void> install_logger(RollingLogFile file);

}  // namespace qorinlib::logger
