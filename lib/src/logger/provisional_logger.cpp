// Provisional logger so the rest of the program can build and log while the
// real rolling logger is written. Replaced as a whole by lib/src/logger/*.
#include <cstdio>
#include <ctime>
#include <mutex>

#include "qorinlib/logger.hpp"

namespace qorinlib::logger {

namespace {
// Held across both outputs, so lines do not mix and the file and standard output get them in the
// same order.
std::mutex output_lock;
// Null until `init_logger` opens a file; until then `dispatch` writes to standard output only.
std::FILE* log_file = nullptr;
}  // namespace

std::string_view level_text(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Off: break;
    }
    // Off and values outside the enumeration end up here.
    return "OFF";
}

std::string format_log_line(LogLevel level, std::string_view message,
                            std::chrono::system_clock::time_point now) {
    const auto t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // Fills a local `tm`. Lines are formatted before the lock is taken, so a buffer shared between
    // threads would be overwritten.
    localtime_r(&t, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    return fmt::format("--{:04}-{:02}-{:02}--{:02}:{:02}:{:02}.{:03}--{} {}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms.count(),
                       level_text(level), message);
}

void dispatch(const LogRecord& record) {
    const std::string line =
        format_log_line(record.level, record.message, std::chrono::system_clock::now()) + "\n";
    std::lock_guard lock(output_lock);
    if (log_file) {
        std::fwrite(line.data(), 1, line.size(), log_file);
        // Flushing after each line hands it to the system at once, so a later crash of the process
        // does not lose it.
        std::fflush(log_file);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The size limit is left unnamed and unused: this logger does not rotate.
Result<void> init_logger(const std::filesystem::path& path, std::uint64_t) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // `ec` stays clear when the path has no parent.
    if (ec) return Error::from(ec);
    // Append mode keeps the lines of earlier runs.
    log_file = std::fopen(path.c_str(), "ab");
    if (!log_file) return Error::os(errno);
    // Comes last, so a failed start leaves the global level unchanged.
    detail::max_level.store(static_cast<std::uint8_t>(LogLevel::Info));
    return {};
}

}  // namespace qorinlib::logger
