// Windows implementation of the log file handle and the file-system steps of a
// rotation. The C runtime's fopen and std::ofstream open files without
// FILE_SHARE_DELETE, so a rotation's rename of the open log file would fail
// with a sharing violation; CreateFileW lets us ask for it.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "qorinlib/log_file_handle.hpp"

namespace qorinlib::logger {

namespace {

// A later open or rename succeeds only if the handles already open on the file permit it, so every
// open here grants all three.
constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reverses the cast in `open_handle`; the class keeps the handle as an integer.
HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// INVALID_HANDLE_VALUE is -1, the same value that marks an empty `LogFileHandle`, so it has to
// become an error here. The null security attributes keep child processes from inheriting the
// handle.
Result<std::intptr_t> open_handle(const std::filesystem::path& path, DWORD access, DWORD creation) {
    const HANDLE h = ::CreateFileW(path.c_str(), access, share_everything, nullptr, creation,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Error::os(static_cast<int>(::GetLastError()));
    return reinterpret_cast<std::intptr_t>(h);
}

// FILETIME counts 100 ns steps from 1601-01-01 UTC.
std::int64_t unix_seconds(const FILETIME& time) {
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000;
    constexpr std::int64_t ticks_per_second = 10000000;
    // Negative before 1970. Division cuts towards zero, so that case rounds the magnitude up
    // instead: -1 tick gives -1 second, and -10,000,001 ticks give -2.
    const std::int64_t since_1970 = ticks - ticks_1601_to_1970;
    // Whole seconds, rounded towards the past like the POSIX st_mtim.tv_sec.
    return since_1970 >= 0 ? since_1970 / ticks_per_second
                           : -((-since_1970 + ticks_per_second - 1) / ticks_per_second);
}

// Must directly follow the failed call, since another system call on this thread may overwrite the
// code.
Error last_error() {
    return Error::os(static_cast<int>(::GetLastError()));
}

}  // namespace

// OPEN_ALWAYS creates a missing file and keeps the content of an existing one.
// FILE_READ_ATTRIBUTES is there for `metadata`, which the append right alone does not cover.
Result<LogFileHandle> LogFileHandle::open_append(const std::filesystem::path& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    auto h = open_handle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
    if (!h)
        return h.error();
    return LogFileHandle(*h);
}

Result<LogFileHandle> LogFileHandle::create_truncated(const std::filesystem::path& path) {
    // CREATE_ALWAYS empties a file that already exists.
    auto h = open_handle(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_ALWAYS);
    if (!h)
        return h.error();
    return LogFileHandle(*h);
}

Result<LogFileHandle> LogFileHandle::open_read(const std::filesystem::path& path) {
    // OPEN_EXISTING makes a missing file an error instead of creating it.
    auto h = open_handle(path, GENERIC_READ, OPEN_EXISTING);
    if (!h)
        return h.error();
    return LogFileHandle(*h);
}

// The source is left at -1, the empty mark, so the handle is closed only once.
LogFileHandle::LogFileHandle(LogFileHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

LogFileHandle& LogFileHandle::operator=(LogFileHandle&& other) noexcept {
    // A self-move would otherwise close the handle and then keep its stale value.
    if (this != &other) {
        if (handle_ != -1)
            ::CloseHandle(native(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

LogFileHandle::~LogFileHandle() {
    if (handle_ != -1)
        ::CloseHandle(native(handle_));
}

Result<std::size_t> LogFileHandle::write_some(std::string_view bytes) {
    // WriteFile takes a 32-bit length, so one call is capped at 1 GiB. Of 5 GiB the first call
    // writes at most 1 GiB, and the caller passes the remainder again.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(native(handle_), bytes.data(), chunk, &written, nullptr))
        return last_error();
    return static_cast<std::size_t>(written);
}

Result<std::size_t> LogFileHandle::read_some(std::span<char> buffer) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(native(handle_), buffer.data(), chunk, &got, nullptr)) {
        // End of file can also arrive as this error; it is turned into 0 bytes, the result a read
        // at the end otherwise gives.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return std::size_t{0};
        return last_error();
    }
    return static_cast<std::size_t>(got);
}

Result<void> LogFileHandle::sync_to_storage() {
    // Waits until the system has pushed its buffered data for this file to the device, which can
    // take long for a large log.
    if (!::FlushFileBuffers(native(handle_)))
        return last_error();
    return {};
}

Result<FileMetadata> LogFileHandle::metadata() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(native(handle_), &info))
        return last_error();
    FileMetadata meta;
    // Joins the two 32-bit halves: high 1 and low 5 give 4,294,967,301 bytes.
    meta.length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    meta.modified_seconds = unix_seconds(info.ftLastWriteTime);
    meta.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return meta;
}

Result<void> LogFileHandle::close() {
    // Emptied before the call, so the destructor does not close it again even when CloseHandle
    // fails. An empty handle closes successfully.
    const auto h = std::exchange(handle_, -1);
    if (h != -1 && !::CloseHandle(native(h)))
        return last_error();
    return {};
}

// Asks for attributes without opening anything, so files and directories both count.
bool name_taken(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails rather than turning into a
// copy.
Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Replaces an existing target, as rename(2) does.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return last_error();
    return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
    // A missing file is reported as an error, and so is a read-only one.
    if (!::DeleteFileW(path.c_str()))
        return last_error();
    return {};
}

}  // namespace qorinlib::logger
