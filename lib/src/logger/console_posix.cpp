#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.hpp"

namespace qorinlib::logger {

namespace {

Result<void> write_fully(std::FILE* stream, int fd, std::string_view bytes) {
    // Text that other code left in the stdio buffer goes first, so the order of
    // lines on the stream stays the order in which they were produced.
    std::fflush(stream);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error::os(errno);
        }
        if (written == 0)
            return Error::simple(ErrorKind::WriteZero);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<void> write_standard_output(std::string_view bytes) {
    return write_fully(stdout, STDOUT_FILENO, bytes);
}

Result<void> write_standard_error(std::string_view bytes) {
    return write_fully(stderr, STDERR_FILENO, bytes);
}

}  // namespace qorinlib::logger
