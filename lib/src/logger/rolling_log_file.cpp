#include "qorinlib/rolling_log_file.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "qorinlib/fatal.hpp"
#include "qorinlib/log_archive.hpp"

namespace qorinlib::logger {

RollingLogFile::RollingLogFile(std::filesystem::path path, std::uint64_t max_size,
                               LogFileHandle file, std::uint64_t size, ArchiveJob archive_job)
    : path_(std::move(path)),
      names_(path_),
      max_size_(max_size),
      file_(std::move(file)),
      size_(size),
      archive_job_(std::move(archive_job)) {}

ArchiveJob RollingLogFile::default_archive_job() {
    return archive_rotated_log;
}

Result<std::size_t> RollingLogFile::write(std::string_view bytes) {
    if (reopen_failure_) {
        if (auto reopened = reopen(); !reopened)
            return reopened.error();
    }
    // Exactly reaching the limit is allowed; only going past it rotates.
    if (size_ + bytes.size() > max_size_) {
        if (auto rotated = rotate(); !rotated)
            return rotated.error();
    }
    auto written = file_.write_some(bytes);
    if (!written)
        return written.error();
    size_ += *written;
    return *written;
}

Result<void> RollingLogFile::rotate() {
    std::uint32_t n = 1;
    while (!names_.is_free(n)) {
        if (++n == 0)
            return Error::custom(ErrorKind::Other, "no free rotated log file index");
    }
    std::string rotated = names_.rotated(n);
    std::string archive = names_.archive(n);

    // The rename needs the data on no storage device: the process holds no
    // written byte back, so the new name reads all of it at once.
    if (auto renamed = rename_entry(path_, rotated); !renamed)
        return renamed.error();

    try {
        // Never joined: compressing up to the whole limit must not hold up logging.
        std::thread([job = archive_job_, old = std::move(file_), rotated, archive]() mutable {
            // Nothing may escape the thread, or the whole process would end.
            try {
                // The rotated data reaches the storage device before its
                // archive is made from it. Here rather than before the rename:
                // pushing up to the whole limit out takes seconds, which every
                // thread that logs would spend waiting for the file's lock. A
                // failure keeps the rotated file for the next start.
                if (!old.sync_to_storage() || !old.close())
                    return;
                job(rotated, archive);
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        fatal_stop("failed to spawn thread", Error::from(e.code()));
    }

    return reopen();
}

Result<void> RollingLogFile::reopen() {
    const auto now = std::chrono::steady_clock::now();
    // A shortage (of descriptors, for one) usually lasts: one attempt a second
    // is enough to notice its end without a system call per line meanwhile.
    if (reopen_failure_ && now < next_reopen_)
        return *reopen_failure_;
    auto reopened = LogFileHandle::open_append(path_);
    if (!reopened) {
        // The rotated file is the archiving thread's now: nothing more is
        // written to it, and the path is opened again at a later line.
        reopen_failure_ = reopened.error();
        next_reopen_ = now + reopen_interval;
        return reopened.error();
    }
    file_ = std::move(*reopened);
    size_ = 0;
    reopen_failure_.reset();
    return {};
}

}  // namespace qorinlib::logger
