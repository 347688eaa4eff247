#include <algorithm>
#include <vector>

#include "gzip_member_writer.hpp"
#include "qorinlib/log_archive.hpp"
#include "qorinlib/log_file_handle.hpp"
#include "tar_header.hpp"

namespace qorinlib::logger {

namespace {

// Rotated files reach the size limit (1 GiB), so they are copied in pieces.
constexpr std::size_t copy_piece = 64 * 1024;

// The entry name is the final component alone; "dir/", "." and ".." have none.
std::string entry_name(const std::filesystem::path& source) {
    const std::filesystem::path name = source.filename();
    if (name == "." || name == "..")
        return {};
    return name.string();
}

Result<void> write_entry(GzipMemberWriter& tar_stream, LogFileHandle& source,
                         const std::string& name) {
    auto meta = source.metadata();
    if (!meta)
        return meta.error();
    auto header = tar_file_header(name, *meta);
    if (!header)
        return header.error();
    if (auto w = tar_stream.write({header->data(), header->size()}); !w)
        return w;

    // Exactly the length the header announces is copied: a file that changed
    // size meanwhile must not leave a tar stream whose blocks no longer line up.
    std::vector<char> buffer(copy_piece);
    std::uint64_t remaining = meta->length;
    while (remaining > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        auto got = source.read_some({buffer.data(), want});
        if (!got)
            return got.error();
        if (*got == 0)
            return Error::simple(ErrorKind::UnexpectedEof);
        if (auto w = tar_stream.write({buffer.data(), *got}); !w)
            return w;
        remaining -= *got;
    }

    const std::size_t tail = static_cast<std::size_t>(meta->length % tar_block_size);
    if (tail != 0) {
        const TarBlock zeros{};
        if (auto w = tar_stream.write({zeros.data(), tar_block_size - tail}); !w)
            return w;
    }
    return {};
}

}  // namespace

Result<void> compress_log(const std::filesystem::path& source, const std::filesystem::path& archive,
                          std::uint32_t level) {
    auto archive_file = LogFileHandle::create_truncated(archive);
    if (!archive_file)
        return archive_file.error();
    auto tar_stream = GzipMemberWriter::start(*archive_file, level);
    if (!tar_stream)
        return tar_stream.error();

    {
        auto source_file = LogFileHandle::open_read(source);
        if (!source_file)
            return source_file.error();
        const std::string name = entry_name(source);
        if (name.empty())
            return Error::custom(ErrorKind::InvalidInput, "Invalid source path");
        if (auto entry = write_entry(*tar_stream, *source_file, name); !entry)
            return entry;
    }

    const std::array<char, 2 * tar_block_size> end_of_archive{};
    if (auto w = tar_stream->write({end_of_archive.data(), end_of_archive.size()}); !w)
        return w;
    if (auto finished = tar_stream->finish(); !finished)
        return finished;
    // The caller deletes the source after success, so the archive must be on
    // the device, not only in the page cache, before success is reported.
    if (auto synced = archive_file->sync_to_storage(); !synced)
        return synced;
    return archive_file->close();
}

}  // namespace qorinlib::logger
