// The parts of the log file handle that only build on its system calls.
#include "qorinlib/log_file_handle.hpp"

namespace qorinlib::logger {

Result<void> LogFileHandle::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        auto written = write_some(bytes);
        if (!written)
            return written.error();
        if (*written == 0)
            return Error::simple(ErrorKind::WriteZero);
        bytes.remove_prefix(*written);
    }
    return {};
}

}  // namespace qorinlib::logger
