/*
 * Measures how much one fuzz input makes the logger write, and aborts if that exceeds the
 * allowance for the input's size. install_measured_logger() must run first: it sets the log path
 * that the size readings share. A LogMeter then notes the file's size when constructed, and
 * check() compares the growth since then with the limit.
 */
#include "log_meter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "qorinlib/logger.hpp"

namespace qorin::fuzzing {

namespace {

namespace fs = std::filesystem;

// The log is never rotated here; it is emptied between inputs instead once
// it is this large, so that a long run needs no room on disk.
constexpr std::uintmax_t emptied_above = 64u << 20;

fs::path& log_path() {
    static fs::path path;
    return path;
}

// An unreadable size counts as 0.
std::size_t log_size() {
    std::error_code ec;
    const auto size = fs::file_size(log_path(), ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

}  // namespace

void install_measured_logger() {
    // A static's initializer runs once, so calling this for each input sets up one logger.
    static const bool installed = [] {
        std::string directory = (fs::temp_directory_path() / "qorin-fuzz-log-XXXXXX").string();
        if (::mkdtemp(directory.data()) == nullptr)
            std::abort();
        log_path() = fs::path(directory) / "fuzz.log";
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
            std::abort();
        ::close(null);
        if (!qorinlib::logger::init_logger(log_path(), std::uintmax_t{1} << 60))
            std::abort();
        return true;
    }();
    (void)installed;
}

LogMeter::LogMeter() {
    if (log_size() > emptied_above) {
        std::error_code ec;
        fs::resize_file(log_path(), 0, ec);
    }
    // Read after the emptying: a size from before it would make the unsigned subtraction in
    // check() wrap around.
    size_before_ = log_size();
}

void LogMeter::check(std::string_view target, std::size_t input_size) const {
    const std::size_t logged = log_size() - size_before_;
    if (logged <= log_bytes_allowed(input_size))
        return;
    std::fprintf(stderr, "%.*s: an input of %zu bytes logged %zu bytes (at most %zu allowed)\n",
                 static_cast<int>(target.size()), target.data(), input_size, logged,
                 log_bytes_allowed(input_size));
    std::abort();
}

}  // namespace qorin::fuzzing
