/*
 * Derives the numbered names of rotated logs and their archives from the log path: "app.log" gives
 * "app_1.log" and "app_1.log.tar.gz".
 */
#include <fmt/format.h>

#include "qorinlib/rolling_log_file.hpp"

namespace qorinlib::logger {

namespace {

std::string strip_log_suffixes(std::string text) {
    constexpr std::string_view suffix = ".log";
    // Repeated suffixes all go: "app.log.log" becomes "app".
    while (text.ends_with(suffix))
        text.resize(text.size() - suffix.size());
    return text;
}

}  // namespace

NumberedLogNames::NumberedLogNames(const std::filesystem::path& log_path)
    : stem_(strip_log_suffixes(log_path.string())) {}

std::string NumberedLogNames::rotated(std::uint32_t n) const {
    return fmt::format("{}_{}.log", stem_, n);
}

std::string NumberedLogNames::archive(std::uint32_t n) const {
    return fmt::format("{}_{}.log.tar.gz", stem_, n);
}

// After archiving only the archive remains, and it still occupies the number.
bool NumberedLogNames::is_free(std::uint32_t n) const {
    return !name_taken(rotated(n)) && !name_taken(archive(n));
}

}  // namespace qorinlib::logger
