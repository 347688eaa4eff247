// The byte sink behind the logger's file output: it counts the size of the
// current log file and, when a write would take it past the limit, renames it
// to the lowest free numbered name, starts a thread that pushes it to the
// storage device and archives it, and goes on in a fresh file at the same path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qorinlib/error.hpp"
#include "qorinlib/log_file_handle.hpp"

namespace qorinlib::logger {

// The numbered names that belong to a log file path: "log/x.log" gives
// "log/x_1.log" (rotated) and "log/x_1.log.tar.gz" (archive).
class NumberedLogNames {
  public:
    explicit NumberedLogNames(const std::filesystem::path& log_path);

    // The path text with every trailing ".log" removed.
    const std::string& stem() const { return stem_; }
    std::string rotated(std::uint32_t n) const;
    std::string archive(std::uint32_t n) const;
    // An index is free when neither of its names is taken.
    bool is_free(std::uint32_t n) const;

  private:
    std::string stem_;
};

// The body of the thread a rotation starts; receives the rotated and the archive name.
using ArchiveJob = std::function<void(const std::string& rotated, const std::string& archive)>;

class RollingLogFile {
  public:
    // `size` is the current length of `file` as read once from the file system;
    // from here on it is counted in memory.
    RollingLogFile(std::filesystem::path path, std::uint64_t max_size, LogFileHandle file,
                   std::uint64_t size, ArchiveJob archive_job = default_archive_job());

    // Rotates first when `size` + bytes would exceed `max_size`, then hands the
    // bytes to one write call, which may take fewer of them. Fatal stop when the
    // archiving thread cannot be started. After a rotation whose reopen failed,
    // every write fails with that error until a new attempt, at most one per
    // `reopen_interval`, opens the path again.
    Result<std::size_t> write(std::string_view bytes);
    // The file keeps no buffer; nothing to do.
    Result<void> flush() { return {}; }

    std::uint64_t size() const { return size_; }

    static ArchiveJob default_archive_job();

    static constexpr std::chrono::seconds reopen_interval{1};

  private:
    Result<void> rotate();
    Result<void> reopen();

    std::filesystem::path path_;
    NumberedLogNames names_;
    std::uint64_t max_size_;
    LogFileHandle file_;
    std::uint64_t size_;
    ArchiveJob archive_job_;
    // Set while the file at `path` could not be opened again after a rotation.
    std::optional<Error> reopen_failure_;
    std::chrono::steady_clock::time_point next_reopen_{};
};

}  // namespace qorinlib::logger
