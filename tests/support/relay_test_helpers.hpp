// Small helpers shared by the black-box tests of the relay and of operations:
// the Error lines of the server's output, and reproducible random bytes.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process.hpp"

namespace qorin::testing {

// The messages of the server's Error lines, in order.
inline std::vector<std::string> error_messages(const std::string& output) {
    constexpr std::string_view marker = "--ERROR ";
    std::vector<std::string> messages;
    for (auto pos = output.find(marker); pos != std::string::npos;
         pos = output.find(marker, pos + 1)) {
        const auto start = pos + marker.size();
        messages.push_back(output.substr(start, output.find('\n', start) - start));
    }
    return messages;
}

// Waits for the `count`-th Error line and gives all of them so far.
inline std::vector<std::string> await_error_lines(ChildProcess& server, std::size_t count) {
    server.wait_for_output_count("--ERROR ", count);
    return error_messages(server.out());
}

// Waits for the `count`-th Error line that starts with `prefix` and gives all
// such lines so far.
inline std::vector<std::string> await_error_lines_starting(ChildProcess& server,
                                                           std::string_view prefix,
                                                           std::size_t count) {
    server.wait_for_output_count(fmt::format("--ERROR {}", prefix), count);
    std::vector<std::string> matching;
    for (auto& line : error_messages(server.out())) {
        if (line.rfind(prefix, 0) == 0)
            matching.push_back(std::move(line));
    }
    return matching;
}

// A relay that ends without error logs nothing, so only a window can show
// that no line follows; a late line makes a later check fail, never this pass.
inline std::vector<std::string> error_lines_after_quiet_period(ChildProcess& server) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return error_messages(server.out());
}

inline std::string random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}  // namespace qorin::testing
