// The 512-byte header block of a tar entry in GNU form. Written by hand
// because every field of the archive's header is fixed to the byte ("ustar "
// magic with a " \0" version, zero owner, no user or group names), which the
// available libraries do not let a caller pin down.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "qorinlib/error.hpp"
#include "qorinlib/log_file_handle.hpp"

namespace qorinlib::logger {

inline constexpr std::size_t tar_block_size = 512;
using TarBlock = std::array<char, tar_block_size>;

// A regular-file entry named `name` (no directory part) with the source's metadata.
Result<TarBlock> tar_file_header(std::string_view name, const FileMetadata& source);

}  // namespace qorinlib::logger
