// Cost of one logged line (file output plus console, console sent to
// /dev/null) and of one record below the level, which must be a comparison.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qorinlib/logger.hpp"

namespace {

// Mean time of one call, loop overhead included; calls must be above zero. Body is a template
// parameter so that the compiler can inline it: an indirect call would swamp the filtered case,
// which is about as short as a call itself.
template <class Body>
double nanoseconds_per_call(long calls, Body body) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i)
        body(i);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 200'000;
    // Far more rounds than for written lines, because one costs so little: at 1 ns each, 200
    // million take 0.2 s.
    const long filtered = 200'000'000;

    // mkdtemp replaces the X's in place, so the string must be writable, and dir is taken from it
    // only afterwards.
    std::string dir_pattern =
        (std::filesystem::temp_directory_path() / "qorin-log-bench-XXXXXX").string();
    if (::mkdtemp(dir_pattern.data()) == nullptr)
        return 1;
    const std::filesystem::path dir = dir_pattern;

    // Results go to the real standard output; the logger's console copy to /dev/null.
    std::fflush(stdout);
    // Saved before dup2 replaces descriptor 1; the report is written through this copy at the end.
    const int results = ::dup(STDOUT_FILENO);
    const int null_device = ::open("/dev/null", O_WRONLY);
    ::dup2(null_device, STDOUT_FILENO);
    ::close(null_device);

    if (!qorinlib::logger::init_logger(dir / "bench.log", 1ull << 30))
        return 1;

    const double per_line = nanoseconds_per_call(lines, [](long i) {
        QLOG_INFO("client connected from: 192.0.2.{}:{}", i % 256, 1024 + i % 60000);
    });
    const double per_filtered = nanoseconds_per_call(filtered, [](long i) {
        QLOG_DEBUG("client connected from: 192.0.2.{}:{}", i % 256, 1024 + i % 60000);
    });
    // Adding up the sizes, printed later, keeps the formatted lines in use, so the compiler cannot
    // drop the work being timed.
    std::size_t formatted_bytes = 0;
    const double per_format = nanoseconds_per_call(lines, [&](long) {
        const auto line = qorinlib::logger::format_log_line(qorinlib::logger::LogLevel::Info,
                                                            "client connected from: 192.0.2.7:7001",
                                                            std::chrono::system_clock::now());
        formatted_bytes += line.size();
    });

    const auto file_size = std::filesystem::file_size(dir / "bench.log");
    const std::string report =
        "log_line_bench: " + std::to_string(lines) + " Info lines, " + std::to_string(file_size) +
        " bytes in the file\n" +
        "  logged Info line (file + console):  " + std::to_string(per_line) + " ns\n" +
        "  Debug record below the level:       " + std::to_string(per_filtered) + " ns\n" +
        "  line formatting alone:              " + std::to_string(per_format) + " ns (" +
        std::to_string(formatted_bytes) + " bytes)\n";
    // Goes straight to the saved descriptor, since stdout now leads to /dev/null.
    if (::write(results, report.data(), report.size()) < 0)
        return 1;
    std::filesystem::remove_all(dir);
    return 0;
}
