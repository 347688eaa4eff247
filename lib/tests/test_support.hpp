// Helpers shared by the logger tests: throwaway directories, whole-file reads,
// polling with a deadline, the gzip/tar reader used to check archives byte by
// byte, and child processes for tests that install the process-wide logger.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "temp_dir.hpp"
#include "wait_until.hpp"

namespace qorin_test {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// A gzip member as this library writes it, taken apart.
struct GzipMember {
    std::string header;   // the first 10 bytes
    std::string content;  // inflated raw deflate data
    std::uint32_t crc = 0;
    std::uint32_t isize = 0;
    std::size_t bytes_after_trailer = 0;
};
// Empty optional when the bytes are not one well-formed member.
std::optional<GzipMember> read_gzip_member(const std::string& bytes);
std::uint32_t crc32_of(const std::string& bytes);

// The content of the single entry of a tar stream (size from its header).
std::optional<std::string> tar_entry_content(const std::string& tar);
// The content of the file packed in an archive, or nullopt if it does not unpack.
std::optional<std::string> archived_content(const std::filesystem::path& archive);

// Output of a shell command and its exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run_command(const std::string& command);

// Runs `body` in a forked child with standard output and error on pipes; the
// child exits with body's return value. Killed after `limit`.
struct ChildResult {
    int exit_status = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};
ChildResult run_in_child(const std::function<int()>& body,
                         std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace qorin_test
