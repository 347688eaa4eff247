#include "installed_logger.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "console.hpp"
#include "qorinlib/fatal.hpp"

namespace qorinlib::logger {

namespace {

// The output stage passes Info and more severe records only.
constexpr LogLevel output_level = LogLevel::Info;

std::atomic<InstalledLogger*> installed{nullptr};
std::mutex installation_lock;

// The level as the record type spells it ("Error"): the log line's name
// ("ERROR") in lower case after its first letter.
std::string level_name(LogLevel level) {
    std::string name(level_text(level));
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(name[i] - 'A' + 'a');  // the names are A-Z only
    return name;
}

std::string record_diagnostic(const LogRecord& record) {
    return fmt::format(
        "LogRecord {{ level: {}, target: {}, message: {}, module_path: {}, file: {}, line: {} }}",
        level_name(record.level), quote_debug(record.target), quote_debug(record.message),
        quote_debug(record.module_path), quote_debug(record.file), record.line);
}

// The logger never fails its caller: an output's trouble goes to standard
// error, and only when that fails too does the logging call give up.
void report_output_failure(std::string_view line, const LogRecord& record, const Error& error) {
    const std::string record_text = record_diagnostic(record);
    const std::string report = fmt::format(
        "Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\tlogging error: {}",
        line, record_text, error.display());
    if (auto reported = write_standard_error(report); !reported) {
        fatal_stop(
            fmt::format("Error performing stderr logging after error occurred during "
                        "regular logging.\n\tattempted to log: {}\n\trecord: {}\n\tfirst "
                        "logging error: {}\n\tstderr error: {}",
                        line, record_text, error.display(), reported.error().display()));
    }
}

}  // namespace

void InstalledLogger::log(const LogRecord& record) {
    if (record.level == LogLevel::Off || record.level > output_level)
        return;
    std::string line =
        format_log_line(record.level, record.message, std::chrono::system_clock::now());
    const std::size_t line_length = line.size();
    line += '\n';
    const std::string_view text = std::string_view(line).substr(0, line_length);

    if (auto written = write_file(line); !written) {
        report_output_failure(text, record, written.error());
    }
    if (auto written = write_console(line); !written) {
        report_output_failure(text, record, written.error());
    }
}

Result<void> InstalledLogger::write_file(std::string_view line_with_end) {
    std::lock_guard lock(file_lock_);
    // The whole line goes to the sink in one write, so a rotation can only
    // fall between lines, never inside one.
    while (!line_with_end.empty()) {
        auto written = file_.write(line_with_end);
        if (!written)
            return written.error();
        if (*written == 0)
            return Error::simple(ErrorKind::WriteZero);
        line_with_end.remove_prefix(*written);
    }
    return file_.flush();
}

Result<void> InstalledLogger::write_console(std::string_view line_with_end) {
    std::lock_guard lock(console_lock_);
    return write_standard_output(line_with_end);
}

Result<void> install_logger(RollingLogFile file) {
    std::lock_guard lock(installation_lock);
    if (installed.load() != nullptr) {
        return Error::custom(ErrorKind::AlreadyExists,
                             "the logging system was already initialised");
    }
    // Deliberately never destroyed: archiving threads and late log calls may
    // still use it while the process exits.
    installed.store(std::make_unique<InstalledLogger>(std::move(file)).release());
    detail::max_level.store(static_cast<std::uint8_t>(LogLevel::Info));
    return {};
}

void dispatch(const LogRecord& record) {
    if (InstalledLogger* logger = installed.load(std::memory_order_acquire))
        logger->log(record);
}

}  // namespace qorinlib::logger
