// The operating-system file handle behind the log file and the archive writer.
// Kept small so that a second platform only needs its own implementation file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "qorinlib/error.hpp"

namespace qorinlib::logger {

struct FileMetadata {
    std::uint64_t length = 0;
    // Whole seconds since 1970-01-01 00:00:00 UTC, fraction dropped.
    std::int64_t modified_seconds = 0;
    bool read_only = false;
};

class LogFileHandle {
  public:
    // Append mode, created if missing; other processes may rename or delete
    // the file while it is open (a rotation renames it under our feet).
    static Result<LogFileHandle> open_append(const std::filesystem::path& path);
    // Created or emptied, for writing.
    static Result<LogFileHandle> create_truncated(const std::filesystem::path& path);
    static Result<LogFileHandle> open_read(const std::filesystem::path& path);

    LogFileHandle(LogFileHandle&& other) noexcept;
    LogFileHandle& operator=(LogFileHandle&& other) noexcept;
    LogFileHandle(const LogFileHandle&) = delete;
    LogFileHandle& operator=(const LogFileHandle&) = delete;
    ~LogFileHandle();

    // One write call of the operating system; it may take fewer bytes.
    Result<std::size_t> write_some(std::string_view bytes);
    Result<void> write_all(std::string_view bytes);
    // 0 at the end of the file.
    Result<std::size_t> read_some(std::span<char> buffer);
    // Pushes the written data to the storage device.
    Result<void> sync_to_storage();
    Result<FileMetadata> metadata() const;
    // Closing can report a deferred write failure, so callers that must know
    // whether every byte arrived close explicitly.
    Result<void> close();

  private:
    // A POSIX descriptor or a Windows HANDLE; -1 means none on both.
    using NativeHandle = std::intptr_t;
    explicit LogFileHandle(NativeHandle handle) : handle_(handle) {}
    NativeHandle handle_ = -1;
};

// A name is taken when the metadata of a file-system entry of that name can be read.
bool name_taken(const std::filesystem::path& path);
Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> remove_file(const std::filesystem::path& path);

}  // namespace qorinlib::logger
