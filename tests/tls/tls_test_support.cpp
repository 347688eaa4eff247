/*
 * Installs the logger when the first LogCapture is made, and returns what was logged after a mark
 * as the rest of the file from that offset.
 */
#include "tls_test_support.hpp"

#include <filesystem>
#include <stdexcept>

#include "process.hpp"
#include "qorinlib/logger.hpp"

namespace qorin::tls::testing {

namespace {

void require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

using qorin::testing::read_file;
using qorin::testing::TempDir;

const std::filesystem::path& log_path() {
    // Comes before path, whose initializer uses it, and is static so that the directory outlives
    // every capture.
    static const TempDir directory;
    static const std::filesystem::path path = [] {
        const auto file = directory.path() / "log" / "qorin_tls_server.log";
        require(qorinlib::logger::init_logger(file, 1 << 30).ok(), "init_logger");
        return file;
    }();
    return path;
}
}  // namespace

LogCapture::LogCapture() : mark_(read_file(log_path()).size()) {}

std::string LogCapture::since_mark() const {
    return read_file(log_path()).substr(mark_);
}

}  // namespace qorin::tls::testing
