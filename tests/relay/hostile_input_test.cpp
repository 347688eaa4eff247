// Hostile input against the real binary: the largest hellos a client can
// build, and warning alerts without end after the handshake. What the server
// logs for one connection stays within a small bound, whatever it is sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "client_hello.hpp"
#include "hostile_hellos.hpp"
#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "sealed_records.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

constexpr char alert_record = 21;
constexpr char handshake_record = 22;
constexpr char decode_error = 50;
constexpr char unrecognized_name = 112;

std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

std::string alert_record_of(unsigned char level, unsigned char description) {
    return std::string("\x15\x03\x03\x00\x02", 5) + static_cast<char>(level) +
           static_cast<char>(description);
}

TEST(HostileInput, EachMaximalHelloCostsAFewLinesOfLog) {
    const std::string long_name_line =
        fmt::format("WARN Illegal SNI hostname received \"{}\"... (60000 bytes)\n", [] {
            std::string escaped;
            for (int i = 0; i < 255; ++i)
                escaped += "\\u{1}";
            return escaped;
        }());
    const struct {
        const char* name;
        char first_record;
        std::optional<char> alert;
        std::optional<std::string> server_name_line;
        std::uint16_t suite = 0;  // of the ServerHello
    } expected[] = {
        {"16,000 server names", alert_record, decode_error,
         "WARN Illegal SNI hostname received \"-\"\n"},
        {"one 60,000-byte server name", alert_record, unrecognized_name, long_name_line},
        // Still the client's choice of suite.
        {"30,000 signature schemes", handshake_record, {}, {}, 0x1303},
        {"30,000 certificate signature schemes", handshake_record, {}, {}, 0x1301},
        {"1,700 tickets", handshake_record, {}, {}, 0x1301},
        {"8,000 extensions", handshake_record, {}, {}, 0x1301},
        {"a key share of 60,000 bytes", handshake_record, {}, {}, 0x1301},
    };
    const auto hellos = hostile_hellos();
    ASSERT_EQ(hellos.size(), std::size(expected));

    LoopbackTarget target(echo());
    RunningServer server(target.address());
    // The start-up's last line, which would otherwise count for the first hello.
    ASSERT_TRUE(server.process().wait_for_output("INFO proxy to "));
    std::size_t failures = 0;
    for (std::size_t i = 0; i < hellos.size(); ++i) {
        const auto& hello = hellos[i];
        const auto& want = expected[i];
        SCOPED_TRACE(hello.name);
        ASSERT_STREQ(hello.name, want.name);
        ASSERT_GT(hello.records.size(), 60000u);
        const std::size_t mark = server.log().size();

        Socket socket = connect_loopback(server.port());
        ASSERT_TRUE(socket);
        ASSERT_TRUE(socket.send_all(hello.records));
        const std::string answer = socket.read_at_least(want.alert ? 7 : 100);
        ASSERT_GE(answer.size(), 7u);
        EXPECT_EQ(answer[0], want.first_record);
        if (want.alert) {
            EXPECT_EQ(answer[6], *want.alert);
        } else {
            EXPECT_EQ(parse_server_answer(answer).suite, want.suite);
        }
        // A handshake that goes on waits for the client, which leaves.
        socket.shutdown_write();
        socket.read_to_end();
        ASSERT_TRUE(server.process().wait_for_output_count("ERROR Accept error: ", ++failures));

        const std::string logged = server.log().substr(mark);
        const std::size_t lines =
            static_cast<std::size_t>(std::count(logged.begin(), logged.end(), '\n'));
        // Connected, the name's line, the alert sent, the failure.
        EXPECT_LE(lines, 4u) << logged;
        EXPECT_LE(logged.size(), 2000u) << logged;
        EXPECT_EQ(occurrences(logged, "Illegal SNI hostname"), want.server_name_line ? 1u : 0u)
            << logged;
        if (want.server_name_line) {
            EXPECT_NE(logged.find(*want.server_name_line), std::string::npos) << logged;
        }
    }
}

// OpenSSL refuses the fifth warning alert in a row only, any data starts its
// count again, and it reads past user_canceled even at the fatal level: the
// connection stays, but only five such alerts are logged.
TEST(HostileInput, AlertsTheConnectionSurvivesAreLoggedFiveTimes) {
    constexpr int cycles = 5000;
    const struct {
        const char* name;
        std::uint8_t level;
        bool five_in_a_row_at_the_end;
    } cases[] = {
        {"warnings between data", 1, false},
        {"fatal-level user_canceled between data", 2, false},
        {"warnings between data, then five in a row", 1, true},
    };
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    ASSERT_TRUE(server.process().wait_for_output("INFO proxy to "));
    std::size_t relay_failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = server.log().size();
        // Two warnings before the hello count as well.
        const std::string early = alert_record_of(1, 90) + alert_record_of(1, 90);
        SealingClient client(server.port(), early);
        ASSERT_TRUE(client.connected());
        const std::string user_canceled{static_cast<char>(c.level), 90};
        std::string flood;
        for (int i = 0; i < cycles; ++i) {
            for (int w = 0; w < 4; ++w)
                flood += client.seal(21, user_canceled);
            flood += client.seal(23, "x");
        }
        ASSERT_TRUE(client.send(flood));
        EXPECT_EQ(client.read_at_least(cycles), std::string(cycles, 'x'));

        if (c.five_in_a_row_at_the_end) {
            std::string five;
            for (int w = 0; w < 5; ++w)
                five += client.seal(21, user_canceled);
            ASSERT_TRUE(client.send(five));
            EXPECT_TRUE(client.ends());
            ASSERT_TRUE(
                server.process().wait_for_output_count("too many warn alerts", ++relay_failures));
        } else {
            ASSERT_TRUE(client.send(client.seal(21, SealingClient::close_notify())));
            EXPECT_TRUE(client.ends());
        }
        // A line that came late would still be counted by the next case.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string logged = server.log().substr(mark);
        EXPECT_EQ(occurrences(logged, "    description: UserCanceled,\n"), 5u)
            << logged.substr(0, 4000);
        EXPECT_LE(logged.size(), 2000u) << logged.substr(0, 4000);
        EXPECT_EQ(occurrences(logged, "Sending fatal alert UnexpectedMessage"),
                  c.five_in_a_row_at_the_end ? 1u : 0u)
            << logged;
    }
}

}  // namespace
}  // namespace qorin::testing
