// Once the server runs, no copy of its private key's file bytes or DER is
// left anywhere in its memory: every buffer that held them was wiped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "process.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

// The body lines of the PEM section labelled `label` in `pem`.
std::vector<std::string> section_lines(const std::string& pem, const std::string& label) {
    std::istringstream in(pem);
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "-----BEGIN " + label + "-----")
            inside = true;
        else if (line == "-----END " + label + "-----")
            inside = false;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

std::string decoded(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    while (!out.empty() && text.ends_with('=') && out.back() == '\0') {
        out.pop_back();  // EVP_DecodeBlock counts the padding as zero bytes
        text.pop_back();
    }
    return out;
}

// Every readable region of the process's memory, except the sanitizers'
// huge reserved shadows, as one list of byte blocks.
std::vector<std::string> memory_of(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    std::vector<std::string> blocks;
    for (std::string line; std::getline(maps, line);) {
        std::uint64_t begin = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) != 3 ||
            permissions[0] != 'r' || end - begin > (std::uint64_t{1} << 30)) {
            continue;
        }
        std::string block(end - begin, '\0');
        const ssize_t n = ::pread(mem, block.data(), block.size(), static_cast<off_t>(begin));
        if (n > 0) {
            block.resize(static_cast<std::size_t>(n));
            blocks.push_back(std::move(block));
        }
    }
    ::close(mem);
    return blocks;
}

bool found_in(const std::vector<std::string>& blocks, const std::string& needle) {
    return std::any_of(blocks.begin(), blocks.end(), [&](const std::string& block) {
        return block.find(needle) != std::string::npos;
    });
}

TEST(KeyMaterial, NoCopyOfTheKeyIsLeftInTheServersMemory) {
    for (const char* algorithm : {"ec", "rsa:2048"}) {
        SCOPED_TRACE(algorithm);
        RunningServer server("127.0.0.1:1", algorithm);
        const std::string key_pem = read_file(server.credentials().key);
        const auto key_lines = section_lines(key_pem, "PRIVATE KEY");
        const std::string key_der = decoded(key_lines);
        const std::string cert_der =
            decoded(section_lines(read_file(server.credentials().cert), "CERTIFICATE"));
        ASSERT_GT(key_lines.size(), 2u);
        ASSERT_GT(key_der.size(), 100u);

        const auto memory = memory_of(server.process().pid());
        // The scan sees the server's data: the certificate it serves is there
        // (OpenSSL keeps the encoding of its signed part).
        ASSERT_TRUE(found_in(memory, cert_der.substr(40, 64)));
        EXPECT_FALSE(found_in(memory, key_der));
        for (const auto& line : key_lines)
            EXPECT_FALSE(found_in(memory, line)) << line;
    }
}

}  // namespace
}  // namespace qorin::testing
