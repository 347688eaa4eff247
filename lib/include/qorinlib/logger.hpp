// qorinlib::logger: the process-wide logger. Every part of a program logs
// through the facade macros below; `init_logger` installs the logger that
// writes each record as one line to a size-rotated log file and to standard
// output.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qorinlib/error.hpp"

namespace qorinlib::logger {

enum class LogLevel : std::uint8_t {
    Off = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_text(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string_view target;
    std::string_view message;
    std::string_view module_path;
    std::string_view file;
    std::uint32_t line;
};

namespace detail {
// Off until a logger is installed; Info afterwards.
inline std::atomic<std::uint8_t> max_level{0};
}  // namespace detail

inline LogLevel max_level() {
    return static_cast<LogLevel>(detail::max_level.load(std::memory_order_relaxed));
}

// The one comparison a record costs before anything is formatted.
inline bool enabled(LogLevel level) {
    return static_cast<std::uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// Hands a record that passed `enabled` to the installed logger. Never fails.
void dispatch(const LogRecord& record);

// Prepares the directory and the file at `path`, finishes archives that an
// earlier run left undone, and installs the process-wide logger with the
// global maximum level Info. Fails if a logger is already installed.
Result<void> init_logger(const std::filesystem::path& path, std::uint64_t max_size);

// "--%Y-%m-%d--%H:%M:%S.%3f--" in local time, the level text, a space, the message.
std::string format_log_line(LogLevel level, std::string_view message,
                            std::chrono::system_clock::time_point now);

template <class... Args>
void log(LogLevel level, std::string_view target, const char* file, std::uint32_t line,
         fmt::format_string<Args...> format, Args&&... args) {
    const std::string message = fmt::format(format, std::forward<Args>(args)...);
    dispatch(LogRecord{level, target, message, target, file, line});
}

}  // namespace qorinlib::logger

// The target of records logged from a translation unit; a library or a
// program defines its own before including this header or uses the default.
#ifndef QORIN_LOG_TARGET
#define QORIN_LOG_TARGET "qorin_tls_server"
#endif

#define QORIN_LOG(level, ...)                                                                  \
    do {                                                                                       \
        if (::qorinlib::logger::enabled(level)) {                                              \
            ::qorinlib::logger::log(level, QORIN_LOG_TARGET, __FILE__, __LINE__, __VA_ARGS__); \
        }                                                                                      \
    } while (false)

#define QLOG_ERROR(...) QORIN_LOG(::qorinlib::logger::LogLevel::Error, __VA_ARGS__)
#define QLOG_WARN(...) QORIN_LOG(::qorinlib::logger::LogLevel::Warn, __VA_ARGS__)
#define QLOG_INFO(...) QORIN_LOG(::qorinlib::logger::LogLevel::Info, __VA_ARGS__)
#define QLOG_DEBUG(...) QORIN_LOG(::qorinlib::logger::LogLevel::Debug, __VA_ARGS__)
#define QLOG_TRACE(...) QORIN_LOG(::qorinlib::logger::LogLevel::Trace, __VA_ARGS__)
