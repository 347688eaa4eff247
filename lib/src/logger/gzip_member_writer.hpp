// Writes one gzip member (RFC 1952) to a file: a fixed 10-byte header, a raw
// deflate stream and the CRC32/ISIZE trailer. zlib's own gzip wrapper is not
// used because the archive format fixes the header to the byte (OS 255), which
// zlib's header writer does not produce.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qorinlib/error.hpp"
#include "qorinlib/log_file_handle.hpp"

namespace qorinlib::logger {

class GzipMemberWriter {
  public:
    // Writes the header; `out` must outlive the writer.
    static Result<GzipMemberWriter> start(LogFileHandle& out, std::uint32_t level);

    Result<void> write(std::string_view bytes);
    // Ends the deflate stream and writes the trailer; the file stays open.
    Result<void> finish();

  private:
    // zlib keeps a pointer back to its z_stream, so the stream never moves.
    struct DeflateStream {
        z_stream z{};
        bool initialized = false;
        ~DeflateStream();
    };

    GzipMemberWriter(LogFileHandle& out, std::unique_ptr<DeflateStream> stream);
    Result<void> deflate_input(std::string_view bytes, int flush);

    LogFileHandle* out_;
    std::unique_ptr<DeflateStream> stream_;
    std::vector<unsigned char> output_;
    std::uint32_t crc_ = 0;
    std::uint32_t input_size_ = 0;  // modulo 2^32, as ISIZE wants it
};

}  // namespace qorinlib::logger
