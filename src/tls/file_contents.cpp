/*
 * Reads a file in blocks through a stack buffer into wiped memory, and clears that buffer before
 * the stream's error state decides the result.
 */
#include "tls/file_contents.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace qorin::tls {

namespace {
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
}  // namespace

qorinlib::Result<WipedText> read_file_contents(const std::string& path) {
    // Starting from zero lets a failed read that sets no error number be reported as EIO, not as a
    // stale earlier error.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return qorinlib::Error::os(errno);
    // The stream's own buffer would be freed at the close with the bytes in it.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    WipedText contents;
    std::array<char, 65536> buffer;
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get());
        contents.insert(contents.end(), buffer.begin(), buffer.begin() + count);
        // A short count means end or error, told apart below; a file of exactly 65536 bytes takes
        // a second read.
        if (count < buffer.size())
            break;
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (std::ferror(file.get()))
        return qorinlib::Error::os(errno != 0 ? errno : EIO);
    return contents;
}

}  // namespace qorin::tls
