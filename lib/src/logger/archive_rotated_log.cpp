#define QORIN_LOG_TARGET "qorinlib::logger"

#include <chrono>

#include "qorinlib/log_archive.hpp"
#include "qorinlib/log_file_handle.hpp"
#include "qorinlib/logger.hpp"

namespace qorinlib::logger {

void archive_rotated_log(const std::string& rotated, const std::string& archive) {
    QLOG_INFO("start compressing log file {} -> {}", rotated, archive);
    const auto started = std::chrono::steady_clock::now();
    // A failed archive keeps the rotated file; the next start finishes the job.
    if (!compress_log(rotated, archive, archive_compression_level))
        return;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    QLOG_INFO("compress log file {} -> {} -- time: {}", rotated, archive,
              elapsed_time_text(elapsed));
    // The archive is complete; a rotated file that cannot be deleted loses nothing.
    (void)remove_file(rotated);
}

}  // namespace qorinlib::logger
