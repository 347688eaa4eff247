// Archiving speed of a rotated log file at the production limit (1 GiB) and
// level 9. The content is generated log lines with varying numbers, since
// zeros or repeated text would compress unrealistically fast.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qorinlib/log_archive.hpp"

namespace {

// Small deterministic generator so every run packs the same bytes.
struct Generator {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift step: the state must start nonzero, because zero shifts and xors to zero forever.
    // Only the low 32 bits of the new state are returned.
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state);
    }
};

void write_log_like_file(const std::filesystem::path& path, std::uint64_t target) {
    static const char* const messages[] = {
        "client connected from: 192.0.2.{}:{}",
        "tls handshake failed: peer closed connection without sending TLS close_notify {}:{}",
        "connect to target failed: Connection refused (os error 111) {}:{}",
        "relay ended: received fatal alert: BadRecordMac {}:{}",
        "client connected from: [2001:db8::{}]:{}",
    };
    Generator random;
    std::ofstream out(path, std::ios::binary);
    std::string block;
    std::uint64_t written = 0;
    std::uint64_t millis = 1714571107000ull;
    char line[256];
    while (written < target) {
        block.clear();
        // Lines are gathered into blocks of about 1 MiB; the last line may carry a block past that
        // size.
        while (block.size() < (1 << 20)) {
            // The clock moves 0 to 39 ms per line, so lines may share a timestamp.
            millis += random.next() % 40;
            // Second of the day: the starting 1714571107 s leaves 49507, which prints as 13:45:07.
            const std::uint64_t secs = millis / 1000 % 86400;
            const char* level = random.next() % 8 == 0 ? "ERROR" : "INFO";
            const std::string message = messages[random.next() % 5];
            std::string text = message;
            const std::uint32_t a = random.next() % 256, b = 1024 + random.next() % 60000;
            // Each replace consumes the first placeholder left, so the second call finds the next
            // one. Every message needs two of them: with find() at npos, replace() throws
            // std::out_of_range.
            text.replace(text.find("{}"), 2, std::to_string(a));
            text.replace(text.find("{}"), 2, std::to_string(b));
            // The modulo keeps the day within 1 to 28. snprintf returns the untruncated length, so
            // the append below relies on every message fitting into the 256 bytes of line.
            const int n = std::snprintf(
                line, sizeof line, "--2024-05-%02llu--%02llu:%02llu:%02llu.%03llu--%s %s\n",
                static_cast<unsigned long long>(1 + millis / 86'400'000 % 28),
                static_cast<unsigned long long>(secs / 3600),
                static_cast<unsigned long long>(secs / 60 % 60),
                static_cast<unsigned long long>(secs % 60),
                static_cast<unsigned long long>(millis % 1000), level, text.c_str());
            block.append(line, static_cast<std::size_t>(n));
        }
        // Cuts the last block so that the file has exactly target bytes, even if that splits a
        // line.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), target - written));
        out.write(block.data(), static_cast<std::streamsize>(take));
        written += take;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The optional argument is the file size in decimal bytes.
    const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
    std::string dir_pattern =
        (std::filesystem::temp_directory_path() / "qorin-archive-bench-XXXXXX").string();
    if (::mkdtemp(dir_pattern.data()) == nullptr)
        return 1;
    const std::filesystem::path dir = dir_pattern;
    const auto source = dir / "qorin_tls_server_1.log";
    const auto archive = dir / "qorin_tls_server_1.log.tar.gz";

    write_log_like_file(source, size);
    const auto start = std::chrono::steady_clock::now();
    // Only this call is timed; the source file is complete before the clock starts.
    auto packed = qorinlib::logger::compress_log(source, archive, 9);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (!packed) {
        std::fprintf(stderr, "archive_bench: %s\n", packed.error().display().c_str());
        return 1;
    }
    const double archive_size = static_cast<double>(std::filesystem::file_size(archive));
    // MB/s divides by 10^6 and MiB/s by 2^20: 1 GiB in 10 s prints as 107.4 MB/s and 102.4 MiB/s.
    std::printf(
        "archive_bench: %llu bytes of log lines at level 9 in %.2f s: %.1f MB/s (%.1f MiB/s), "
        "archive %.1f%% of the source\n",
        static_cast<unsigned long long>(size), spent.count(), size / spent.count() / 1e6,
        size / spent.count() / (1 << 20), 100.0 * archive_size / static_cast<double>(size));
    std::filesystem::remove_all(dir);
    return 0;
}
