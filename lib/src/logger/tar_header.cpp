#include "tar_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace qorinlib::logger {

namespace {

// Octal digits zero-filled to width - 1, then a NUL.
void put_octal(TarBlock& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    const std::string digits = fmt::format("{:0{}o}", value, width - 1);
    std::memcpy(block.data() + offset, digits.data(), width - 1);
    block[offset + width - 1] = '\0';
}

// Numbers too large for the octal digits use the GNU base-256 form: a leading
// 0x80 byte and the value big-endian in the remaining bytes.
void put_number(TarBlock& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    const std::uint64_t octal_limit = std::uint64_t{1} << (3 * (width - 1));
    if (value < octal_limit) {
        put_octal(block, offset, width, value);
        return;
    }
    std::fill_n(block.data() + offset, width, '\0');
    block[offset] = static_cast<char>(0x80);
    for (std::size_t i = 0; i < 8 && i < width - 1; ++i) {
        block[offset + width - 1 - i] = static_cast<char>(value >> (8 * i));
    }
}

}  // namespace

Result<TarBlock> tar_file_header(std::string_view name, const FileMetadata& source) {
    // Rotated log names are short; longer names would need a GNU long-name entry.
    if (name.size() > 100) {
        return Error::custom(ErrorKind::InvalidInput,
                             fmt::format("file name longer than 100 bytes: {}", name));
    }
    TarBlock block{};
    std::memcpy(block.data(), name.data(), name.size());       // name
    put_octal(block, 100, 8, source.read_only ? 0444 : 0644);  // mode
    put_octal(block, 108, 8, 0);                               // uid
    put_octal(block, 116, 8, 0);                               // gid
    put_number(block, 124, 12, source.length);                 // size
    put_number(block, 136, 12,                                 // mtime
               static_cast<std::uint64_t>(std::max<std::int64_t>(source.modified_seconds, 0)));
    block[156] = '0';                              // typeflag
    std::memcpy(block.data() + 257, "ustar ", 6);  // magic
    std::memcpy(block.data() + 263, " \0", 2);     // version
    put_octal(block, 329, 8, 0);                   // devmajor
    put_octal(block, 337, 8, 0);                   // devminor

    // The checksum is taken with its own field counted as eight spaces.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : block)
        sum += static_cast<unsigned char>(c);
    put_octal(block, 148, 8, sum);
    return block;
}

}  // namespace qorinlib::logger
