#include "tls/file_contents.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace qorin::tls {

namespace {
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
}  // namespace

qorinlib::Result<std::string> read_file_contents(const std::string& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return qorinlib::Error::os(errno);

    std::string contents;
    char buffer[65536];
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
        contents.append(buffer, count);
        if (count < sizeof buffer)
            break;
    }
    if (std::ferror(file.get()))
        return qorinlib::Error::os(errno != 0 ? errno : EIO);
    return contents;
}

}  // namespace qorin::tls
