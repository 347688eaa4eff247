#include <fmt/format.h>

#include <chrono>

#include "console.hpp"
#include "qorinlib/log_archive.hpp"
#include "qorinlib/rolling_log_file.hpp"

namespace qorinlib::logger {

Result<void> compress_leftover_logs(const std::filesystem::path& log_path) {
    const NumberedLogNames names(log_path);
    // The scan ends at the first free index: files above a gap are not looked at.
    for (std::uint32_t n = 1; n != 0; ++n) {
        const std::string rotated = names.rotated(n);
        const std::string archive = names.archive(n);
        if (name_taken(rotated)) {
            // No logger exists yet, so progress goes to the console as plain text;
            // a console that cannot be written does not stop the archiving.
            (void)write_standard_output(
                fmt::format("start compressing log file {} -> {}\n", rotated, archive));
            const auto started = std::chrono::steady_clock::now();
            if (auto packed = compress_log(rotated, archive, archive_compression_level); !packed) {
                return packed.error();
            }
            const auto elapsed = std::chrono::steady_clock::now() - started;
            (void)write_standard_output(fmt::format("compress log file {} -> {} -- time: {}\n",
                                                    rotated, archive, elapsed_time_text(elapsed)));
            if (auto removed = remove_file(rotated); !removed)
                return removed.error();
        } else if (!name_taken(archive)) {
            return {};
        }
    }
    return {};
}

}  // namespace qorinlib::logger
