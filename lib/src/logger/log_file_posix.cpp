// POSIX implementation of the log file handle and the file-system steps of a
// rotation. POSIX lets a file be renamed or deleted while open, which the
// rotation relies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qorinlib/log_file_handle.hpp"

namespace qorinlib::logger {

namespace {

// Shared by the three ways to open a file. A signal can interrupt open, so EINTR retries.
// O_CLOEXEC keeps the descriptor out of programs the process executes, and 0644, reduced by the
// umask, matters only when the file is created.
Result<int> open_descriptor(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Error::os(errno);
    return fd;
}

}  // namespace

Result<LogFileHandle> LogFileHandle::open_append(const std::filesystem::path& path) {
    // O_APPEND places each write at the current end of the file, so existing content is kept.
    auto fd = open_descriptor(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd)
        return fd.error();
    return LogFileHandle(*fd);
}

Result<LogFileHandle> LogFileHandle::create_truncated(const std::filesystem::path& path) {
    // O_TRUNC discards the content of an existing file at once.
    auto fd = open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd)
        return fd.error();
    return LogFileHandle(*fd);
}

Result<LogFileHandle> LogFileHandle::open_read(const std::filesystem::path& path) {
    auto fd = open_descriptor(path, O_RDONLY);
    if (!fd)
        return fd.error();
    return LogFileHandle(*fd);
}

// -1 marks an empty handle. Leaving it in the source means that only one object closes the
// descriptor.
LogFileHandle::LogFileHandle(LogFileHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

LogFileHandle& LogFileHandle::operator=(LogFileHandle&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        if (handle_ >= 0)
            ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

LogFileHandle::~LogFileHandle() {
    if (handle_ >= 0)
        ::close(handle_);
}

// May write fewer bytes than given; the caller must pass the rest again, as `write_all` does.
// EINTR means that nothing was written, so repeating duplicates no data.
Result<std::size_t> LogFileHandle::write_some(std::string_view bytes) {
    ssize_t written;
    do {
        written = ::write(handle_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return Error::os(errno);
    return static_cast<std::size_t>(written);
}

// A result of 0 for a non-empty buffer means end of file; a short read does not.
Result<std::size_t> LogFileHandle::read_some(std::span<char> buffer) {
    ssize_t got;
    do {
        got = ::read(handle_, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return Error::os(errno);
    return static_cast<std::size_t>(got);
}

Result<void> LogFileHandle::sync_to_storage() {
    // Flushes the data and the metadata needed to read it back, such as a new length, but not
    // necessarily the timestamps.
    if (::fdatasync(handle_) != 0)
        return Error::os(errno);
    return {};
}

Result<FileMetadata> LogFileHandle::metadata() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0)
        return Error::os(errno);
    FileMetadata meta;
    meta.length = static_cast<std::uint64_t>(st.st_size);
    meta.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // The POSIX counterpart of a read-only file: nobody may write it.
    meta.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return meta;
}

Result<void> LogFileHandle::close() {
    // The handle is emptied first, so the destructor does not close the same number again, which
    // might belong to another file by then. Closing an empty handle succeeds.
    const auto fd = std::exchange(handle_, -1);
    // Linux releases the descriptor even when close reports an error, so no retry.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        return Error::os(errno);
    return {};
}

// Directories count as well, so `init_logger` can ask about the log's parent directory.
bool name_taken(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An existing target is replaced. Open descriptors follow the file, not its name, so the old log's
// handle stays usable after a rotation.
Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Error::os(errno);
    return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
    // Removes only the name; the data lives on while a descriptor is open. A missing file is an
    // error.
    if (::unlink(path.c_str()) != 0)
        return Error::os(errno);
    return {};
}

}  // namespace qorinlib::logger
