// The standard streams through WriteFile: no C runtime buffer and no text-mode
// translation, so a line ends in a single "\n" on a console, a file or a pipe.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "console.hpp"

namespace qorinlib::logger {

namespace {

Result<void> write_fully(std::FILE* stream, DWORD which, std::string_view bytes) {
    // Text that other code left in the stdio buffer goes first, so the order of
    // lines on the stream stays the order in which they were produced.
    std::fflush(stream);
    const HANDLE out = ::GetStdHandle(which);
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data(), chunk, &written, nullptr))
            return Error::os(static_cast<int>(::GetLastError()));
        if (written == 0)
            return Error::simple(ErrorKind::WriteZero);
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace

Result<void> write_standard_output(std::string_view bytes) {
    return write_fully(stdout, STD_OUTPUT_HANDLE, bytes);
}

Result<void> write_standard_error(std::string_view bytes) {
    return write_fully(stderr, STD_ERROR_HANDLE, bytes);
}

}  // namespace qorinlib::logger
