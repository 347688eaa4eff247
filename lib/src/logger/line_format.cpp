/*
 * Builds the text of a log line, without its line end, from a level, a message and a moment in
 * local time, such as "--2024-03-05--07:08:09.042--INFO ready".
 */
#include <fmt/format.h>

#include "local_time.hpp"
#include "qorinlib/logger.hpp"

namespace qorinlib::logger {

std::string_view level_text(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Trace:
            return "TRACE";
        case LogLevel::Off:
            break;
    }
    // Reached by Off and by values outside the enumeration.
    return "OFF";
}

std::string format_log_line(LogLevel level, std::string_view message,
                            std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // floor, not duration_cast: a moment before 1970 must still cut towards the
    // earlier millisecond rather than towards zero.
    const auto whole_seconds = floor<seconds>(now);
    // Thanks to the floor this is 0 to 999: 1.25 s before 1970 becomes second -2 plus 750 ms.
    const auto millis = duration_cast<milliseconds>(now - whole_seconds).count();
    const std::tm t = local_calendar_time(system_clock::to_time_t(whole_seconds));
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions.
    return fmt::format("--{:04}-{:02}-{:02}--{:02}:{:02}:{:02}.{:03}--{} {}", t.tm_year + 1900,
                       t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis,
                       level_text(level), message);
}

}  // namespace qorinlib::logger
