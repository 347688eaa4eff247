// Packing rotated log files into gzip-compressed tar archives.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "qorinlib/error.hpp"

namespace qorinlib::logger {

// The compression level of every archive this library writes.
inline constexpr std::uint32_t archive_compression_level = 9;

// Writes `archive` as one gzip member holding a tar stream with `source` as its
// only entry (stored under its file name alone). The source is streamed, never
// held whole. Success means every byte of the archive reached the file system.
Result<void> compress_log(const std::filesystem::path& source, const std::filesystem::path& archive,
                          std::uint32_t level);

// Background job of a rotation: archives the rotated file, logs its progress
// at Info and deletes the rotated file. Failures end it silently; the rotated
// file then stays for `compress_leftover_logs` at the next start.
void archive_rotated_log(const std::string& rotated, const std::string& archive);

// Archives the rotated files that an earlier run left, scanning indices from 1
// up to the first free one; prints its progress as plain lines on standard output.
Result<void> compress_leftover_logs(const std::filesystem::path& log_path);

// "2.5s", "1.25ms", "15µs", "999ns".
std::string elapsed_time_text(std::chrono::nanoseconds elapsed);

}  // namespace qorinlib::logger
