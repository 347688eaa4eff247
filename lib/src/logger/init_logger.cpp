/*
 * Prepares the log's directory and file, archives rotated logs that are still uncompressed, then
 * installs the logger; a failing step ends the sequence.
 */
#include <system_error>

#include "installed_logger.hpp"
#include "qorinlib/log_archive.hpp"
#include "qorinlib/log_file_handle.hpp"

namespace qorinlib::logger {

Result<void> init_logger(const std::filesystem::path& path, std::uint64_t max_size) {
    // A bare file name has an empty parent path and needs no directory.
    if (const auto directory = path.parent_path(); !directory.empty() && !name_taken(directory)) {
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec)
            return Error::from(ec);
    }

    auto file = LogFileHandle::open_append(path);
    if (!file)
        return file.error();
    auto meta = file->metadata();
    if (!meta)
        return meta.error();

    if (auto leftovers = compress_leftover_logs(path); !leftovers)
        return leftovers.error();

    // Passing the current length makes existing content count towards `max_size`.
    return install_logger(RollingLogFile(path, max_size, std::move(*file), meta->length));
}

}  // namespace qorinlib::logger
