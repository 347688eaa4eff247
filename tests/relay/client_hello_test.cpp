// Hand-built ClientHellos against the real binary: malformed lists earn the
// library's decode_error, and a server name that is no DNS name is logged
// without stopping the handshake.
#include "client_hello.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

constexpr int decode_error = 50;
constexpr char handshake_record = 22;
constexpr char alert_record = 21;

// Sends one ClientHello on a fresh connection and gives the server's first
// record header and, for an alert, its body.
std::string first_answer(std::uint16_t port, const HelloFields& hello) {
    Socket socket = connect_loopback(port);
    EXPECT_TRUE(socket);
    EXPECT_TRUE(socket.send_all(client_hello_record(hello)));
    return socket.read_at_least(7);
}

TEST(ClientHelloLengths, EmptyListsAreMalformedNotIncompatible) {
    // Each would otherwise leave no common group or scheme.
    const struct {
        const char* name;
        std::map<std::uint16_t, std::string> extensions;
    } cases[] = {
        {"empty signature_algorithms", {{13, std::string("\x00\x00", 2)}}},
        {"empty supported_groups, no key share",
         {{10, std::string("\x00\x00", 2)}, {51, std::string("\x00\x00", 2)}}},
        {"key share with an empty key",
         {{10, std::string("\x00\x02\x00\x1e", 4)},
          {51, std::string("\x00\x04\x00\x1e\x00\x00", 6)}}},
    };
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::size_t failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelloFields hello;
        hello.raw_extensions = c.extensions;
        const std::string answer = first_answer(server.port(), hello);
        ASSERT_EQ(answer.size(), 7u);
        EXPECT_EQ(answer[0], alert_record);
        EXPECT_EQ(answer[6], decode_error);
        const auto lines =
            await_error_lines_starting(server.process(), "Accept error: ", ++failures);
        ASSERT_EQ(lines.size(), failures);
        EXPECT_EQ(lines.back().find("peer is incompatible"), std::string::npos) << lines.back();
    }
    EXPECT_EQ(server.process().wait_for_output_count("WARN Sending fatal alert DecodeError\n",
                                                     std::size(cases)),
              true)
        << server.process().out();
}

TEST(ClientHelloServerName, NamesThatAreNoDnsNamesAreLoggedAndTheHandshakeGoesOn) {
    const struct {
        std::string name;
        const char* logged;  // nullptr: a DNS name, no line
    } cases[] = {
        {"localhost", nullptr},
        {"1.2.3.4", "\"1.2.3.4\""},
        {"www.example.com", nullptr},
        {"with space.example", "\"with space.example\""},
        {"under_score.example", "\"under_score.example\""},
        {"empty..label", "\"empty..label\""},
        {"trailing.dot.", "\"trailing.dot.\""},
    };
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelloFields hello;
        hello.server_name = c.name;
        const std::string answer = first_answer(server.port(), hello);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[0], handshake_record);  // the ServerHello, no alert
        if (c.logged != nullptr) {
            EXPECT_TRUE(server.process().wait_for_output(
                fmt::format("WARN Illegal SNI hostname received {}\n", c.logged)))
                << server.process().out();
            ++logged;
        }
    }
    // The line for the last name has come, so a line for a DNS name before it
    // would be there too.
    EXPECT_TRUE(server.process().wait_for_output_count("Illegal SNI hostname", logged));
    const std::string out = server.process().out();
    std::size_t count = 0;
    for (auto at = out.find("Illegal SNI hostname"); at != std::string::npos;
         at = out.find("Illegal SNI hostname", at + 1))
        ++count;
    EXPECT_EQ(count, logged) << out;
}

}  // namespace
}  // namespace qorin::testing
