/*
 * Compresses bytes into a log file as they arrive and frames them as one gzip member. `start`
 * writes the header, `write` may follow repeatedly, and `finish` comes last, once, because it ends
 * the stream. Both of the latter go through `deflate_input`, which empties zlib into one reused
 * buffer and passes each piece to the file. The checksum and length gathered by `write` are kept
 * until the trailer.
 */
#include "gzip_member_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>

namespace qorinlib::logger {

namespace {

constexpr std::size_t output_piece = 64 * 1024;

Error zlib_error(int code, const z_stream& stream) {
    // zlib leaves `msg` null for some failures; the generic text for the code stands in then.
    const char* text = stream.msg != nullptr ? stream.msg : zError(code);
    return Error::custom(ErrorKind::Other, fmt::format("compression failed: {} ({})", text, code));
}

// XFL tells readers which trade-off the compressor made.
unsigned char extra_flags(std::uint32_t level) {
    if (level >= 9)
        return 2;
    if (level <= 1)
        return 4;
    return 0;
}

// Shifting puts the lowest byte first whatever the machine's byte order: 0x01020304 is stored as
// 04 03 02 01.
void put_le32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

GzipMemberWriter::DeflateStream::~DeflateStream() {
    // Only a stream that deflateInit2 accepted has state to release.
    if (initialized)
        deflateEnd(&z);
}

GzipMemberWriter::GzipMemberWriter(LogFileHandle& out, std::unique_ptr<DeflateStream> stream)
    : out_(&out), stream_(std::move(stream)), output_(output_piece), crc_(crc32(0, nullptr, 0)) {}

Result<GzipMemberWriter> GzipMemberWriter::start(LogFileHandle& out, std::uint32_t level) {
    auto stream = std::make_unique<DeflateStream>();
    // 9 is zlib's highest level. The header gets the unclamped value, which `extra_flags` treats
    // the same from 9 upwards.
    const int zlib_level = static_cast<int>(std::min<std::uint32_t>(level, 9));
    // Negative window bits: raw deflate, the gzip framing is ours.
    const int init =
        deflateInit2(&stream->z, zlib_level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    if (init != Z_OK)
        return zlib_error(init, stream->z);
    // Set before the header is written, so a failed write still releases zlib's state on return.
    stream->initialized = true;

    // ID1 ID2 CM FLG, MTIME 0 (4 bytes), XFL, OS 255.
    const std::array<unsigned char, 10> header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, extra_flags(level),
                                                  255};
    if (auto written = out.write_all({reinterpret_cast<const char*>(header.data()), header.size()});
        !written) {
        return written.error();
    }
    return GzipMemberWriter(out, std::move(stream));
}

Result<void> GzipMemberWriter::write(std::string_view bytes) {
    // The trailer's checksum covers the uncompressed bytes, so it is taken from the input here.
    crc_ = static_cast<std::uint32_t>(
        crc32_z(crc_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    input_size_ += static_cast<std::uint32_t>(bytes.size());
    return deflate_input(bytes, Z_NO_FLUSH);
}

Result<void> GzipMemberWriter::deflate_input(std::string_view bytes, int flush) {
    z_stream& z = stream_->z;
    // zlib counts input in 32-bit units; feed large pieces in parts.
    do {
        // The outer loop runs once even for empty input, which is how `finish` gets Z_FINISH to
        // zlib.
        const std::size_t part = std::min<std::size_t>(bytes.size(), UINT_MAX);
        const bool last_part = part == bytes.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(part);
        // Only the last part carries the caller's flush mode; Z_FINISH on an earlier part would
        // end the stream with input still to come.
        const int mode = last_part ? flush : Z_NO_FLUSH;
        int status;
        // A completely filled buffer may mean that more output is pending, so deflate is called
        // again; finishing goes on until Z_STREAM_END.
        do {
            z.next_out = output_.data();
            z.avail_out = static_cast<uInt>(output_.size());
            status = deflate(&z, mode);
            // Z_BUF_ERROR is not a failure here: zlib returns it when a repeated call finds
            // nothing left to do.
            if (status == Z_STREAM_ERROR)
                return zlib_error(status, z);
            const std::size_t produced = output_.size() - z.avail_out;
            if (auto written =
                    out_->write_all({reinterpret_cast<const char*>(output_.data()), produced});
                !written) {
                return written.error();
            }
        } while (z.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
        bytes.remove_prefix(part);
    } while (!bytes.empty());
    return {};
}

Result<void> GzipMemberWriter::finish() {
    if (auto flushed = deflate_input({}, Z_FINISH); !flushed)
        return flushed;
    std::array<unsigned char, 8> trailer{};
    put_le32(trailer.data(), crc_);
    put_le32(trailer.data() + 4, input_size_);
    return out_->write_all({reinterpret_cast<const char*>(trailer.data()), trailer.size()});
}

}  // namespace qorinlib::logger
