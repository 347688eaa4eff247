/*
 * Formats a fatal failure with the calling thread's name and source location, writes it to
 * standard error, then throws. Both public overloads end in one helper, and the exception carries
 * only the message text, without thread or location.
 */
#include "qorinlib/fatal.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>

namespace qorinlib {

namespace {

thread_local std::string current_thread_name = "<unnamed>";
std::atomic<bool> hint_shown{false};

[[noreturn]] void stop(std::string text, const std::source_location& where) {
    std::string out = fmt::format("fatal stop in thread '{}' at {}:{}:\n{}\n", current_thread_name,
                                  where.file_name(), where.line(), text);
    // The exchange lets exactly one caller in the process see false, so the hint prints once even
    // when threads stop together.
    if (!hint_shown.exchange(true)) {
        out += "note: run under gdb with 'catch throw' to see a backtrace\n";
    }
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    throw FatalStop(std::move(text));
}

}  // namespace

void set_thread_name(std::string name) {
    current_thread_name = std::move(name);
}
const std::string& thread_name() {
    return current_thread_name;
}

void fatal_stop(std::string_view message, std::source_location where) {
    stop(std::string(message), where);
}

void fatal_stop(std::string_view message, const Error& error, std::source_location where) {
    stop(fmt::format("{}: {}", message, error.diagnostic()), where);
}

}  // namespace qorinlib
