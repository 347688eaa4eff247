// Records a handshake does not expect, sent to the real binary: alerts before
// the ClientHello, and records or messages out of turn.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_hello.hpp"
#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

// Hand-built TLS records go over plain loopback sockets to a running server, and each test checks
// the bytes that come back against the lines the server logs. The refusal tests go through one
// helper, which connects, sends, reads to the end of the stream and cuts out the log written
// meanwhile. Tests that put several connections on one server count log lines over its whole
// output, so the expected count has to grow with each connection. The remaining tests let the
// handshake go on, with a real client or as far as the ServerHello.
std::string alert_record(unsigned char level, unsigned char description) {
    // The explicit length of 5 keeps the zero byte of the record header, where a plain C string
    // would end. So alert_record(1, 90) is the seven bytes 15 03 03 00 02 01 5a.
    return std::string("\x15\x03\x03\x00\x02", 5) + static_cast<char>(level) +
           static_cast<char>(description);
}

// The doubled braces come out as single ones. The result spans four log lines, a number the flood
// test below relies on.
std::string logged_alert(const char* line_start, const char* level, const char* description) {
    return fmt::format("{}: Alert {{\n    level: {},\n    description: {},\n}}\n", line_start,
                       level, description);
}

// Sends `sent` on a fresh connection, expects `answer` and then the end of
// the stream, waits for the `failures`-th "Accept error" line, and gives what
// the server logged meanwhile.
std::string failed_handshake_log(RunningServer& server, const std::string& sent,
                                 const std::string& answer, std::size_t failures) {
    // Taken before connecting, so that the connection's own first lines fall inside the returned
    // part.
    const std::size_t mark = server.process().out().size();
    Socket socket = connect_loopback(server.port());
    EXPECT_TRUE(socket);
    EXPECT_TRUE(socket.send_all(sent));
    // Reading to the end makes this an exact match: one byte after the expected alert fails it,
    // and an empty `answer` means the server closed without sending anything.
    EXPECT_EQ(socket.read_to_end(), answer);
    // The count runs over the server's whole output, not from `mark`, so callers pass 1 for the
    // first failed connection, 2 for the second and so on. Without the wait the log could be cut
    // before the refusal is in it.
    EXPECT_TRUE(server.process().wait_for_output_count("ERROR Accept error: ", failures));
    return server.process().out().substr(mark);
}

// Whether `lines` appear in `output` in this order.
bool in_order(const std::string& output, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = output.find(line, at);
        if (at == std::string::npos)
            return false;
        // Moving past the match makes a line listed twice need two occurrences in the output.
        // Other lines may stand between the matches.
        at += line.size();
    }
    return true;
}

// How often `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST(EarlyAlerts, FourWarningsBeforeTheClientHelloAreLoggedAndIgnored) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    TlsTestClient client(server.port());
    // Four is the most the server lets pass, as the next test shows. The two descriptions
    // alternate so that the log can prove the order as well as the number.
    ASSERT_TRUE(client.send_raw(alert_record(1, 112) + alert_record(1, 90) + alert_record(1, 112) +
                                alert_record(1, 90)));
    ASSERT_TRUE(client.handshake()) << client.failure();
    EXPECT_EQ(client.exchange("after the warnings", 18), "after the warnings");
    const std::string unrecognized_name =
        logged_alert("WARN TLS alert warning received", "Warning", "UnrecognizedName");
    const std::string user_canceled =
        logged_alert("WARN TLS alert warning received", "Warning", "UserCanceled");
    EXPECT_TRUE(in_order(server.process().out(),
                         {unrecognized_name, user_canceled, unrecognized_name, user_canceled}))
        << server.process().out();
    EXPECT_TRUE(error_messages(server.process().out()).empty()) << server.process().out();
}

// As OpenSSL refuses the fifth warning in a row after the handshake.
TEST(EarlyAlerts, TheFifthWarningInARowIsRefused) {
    const std::string warning = alert_record(1, 90);
    const std::string logged_warning =
        logged_alert("WARN TLS alert warning received", "Warning", "UserCanceled");
    LoopbackTarget target(echo());
    RunningServer server(target.address());

    std::string five;
    for (int i = 0; i < 5; ++i)
        five += warning;
    // Level 2 with description 10 is the fatal unexpected_message alert, the same one the log
    // names below.
    const std::string logged = failed_handshake_log(server, five, alert_record(2, 10), 1);
    EXPECT_TRUE(in_order(logged, {logged_warning, logged_warning, logged_warning, logged_warning,
                                  logged_warning, "WARN Sending fatal alert UnexpectedMessage\n",
                                  "ERROR Accept error: too many warn alerts\n"}))
        << logged;
    // The ordered search proves at least five warnings; this count rules out a sixth.
    EXPECT_EQ(occurrences(logged, logged_warning), 5u) << logged;

    // 20,000 in one flight (140 KB) cost no more log than five: the server
    // stops reading at the fifth, so the client may see its sending cut short.
    const std::size_t mark = server.process().out().size();
    std::string flood;
    for (int i = 0; i < 20000; ++i)
        flood += warning;
    {
        // The result of sending is ignored, but the socket stays open until the refusal is logged,
        // so it is not the client's leaving that ends the connection.
        Socket socket = connect_loopback(server.port());
        ASSERT_TRUE(socket);
        (void)socket.send_all(flood);
        // The second failure on this server: the five warnings above caused the first.
        ASSERT_TRUE(server.process().wait_for_output_count("ERROR Accept error: ", 2));
    }
    const std::string flood_log = server.process().out().substr(mark);
    EXPECT_EQ(occurrences(flood_log, logged_warning), 5u);
    // Four lines for each of five warnings and three single ones make 23. Logging even one more of
    // the 20,000 alerts would break this.
    EXPECT_EQ(occurrences(flood_log, "\n"), 5 * 4 + 3u)
        << flood_log;  // and connected, sent, refused
    EXPECT_NE(flood_log.find("ERROR Accept error: too many warn alerts\n"), std::string::npos)
        << flood_log;
    // Neither refused connection made the server open one to the target.
    EXPECT_EQ(target.accepted(), 0u);

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    EXPECT_EQ(client.exchange("still serving", 13), "still serving");
}

TEST(EarlyAlerts, FatalAlertsAndCloseNotifyEndTheHandshake) {
    // Received fatal alerts get no answer. Level 3 is neither warning nor fatal, so it is answered
    // with illegal_parameter (47), though the final error still names the description the client
    // sent.
    const struct {
        const char* name;
        std::string sent;
        std::string answer;  // what the client receives before the end
        std::vector<std::string> lines;
    } cases[] = {
        {"fatal",
         alert_record(2, 40),
         "",
         {logged_alert("ERROR TLS alert received", "Fatal", "HandshakeFailure"),
          "ERROR Accept error: received fatal alert: HandshakeFailure\n"}},
        {"warning then fatal",
         alert_record(1, 112) + alert_record(2, 48),
         "",
         {logged_alert("WARN TLS alert warning received", "Warning", "UnrecognizedName"),
          logged_alert("ERROR TLS alert received", "Fatal", "UnknownCa"),
          "ERROR Accept error: received fatal alert: UnknownCa\n"}},
        {"unknown level",
         alert_record(3, 40),
         alert_record(2, 47),
         {"WARN Sending fatal alert IllegalParameter\n",
          logged_alert("ERROR TLS alert received", "Unknown(3)", "HandshakeFailure"),
          "ERROR Accept error: received fatal alert: HandshakeFailure\n"}},
        {"close_notify", alert_record(1, 0), "", {"ERROR Accept error: tls handshake alert\n"}},
    };
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::size_t failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one server, so each waits for one more failure than the case before.
        const std::string logged = failed_handshake_log(server, c.sent, c.answer, ++failures);
        EXPECT_TRUE(in_order(logged, c.lines)) << logged;
        EXPECT_EQ(logged.find("unexpected message"), std::string::npos) << logged;
    }
    EXPECT_EQ(target.accepted(), 0u);
    // Real warnings are logged as "TLS alert warning received", so this text would appear only if
    // a level 1 alert, close_notify among them, were logged as an error.
    EXPECT_EQ(server.process().out().find("TLS alert received: Alert {\n    level: Warning"),
              std::string::npos);
}

// The server's first record, whole.
std::string first_record(Socket& socket) {
    std::string bytes = socket.read_at_least(5);
    // The stream ended inside the header, so there is no length to read yet.
    if (bytes.size() < 5)
        return bytes;
    // The length is big-endian in bytes 3 and 4: 00 7a gives 5 + 122 = 127 bytes in all. The casts
    // keep bytes from 0x80 up from turning negative.
    const std::size_t length =
        5 + (static_cast<unsigned char>(bytes[3]) << 8 | static_cast<unsigned char>(bytes[4]));
    // The first read may already have brought more than the record, and the unsigned subtraction
    // would then wrap to a huge number. Bytes beyond the record are kept in the result.
    if (bytes.size() < length)
        bytes += socket.read_at_least(length - bytes.size());
    return bytes;
}

// The server reads a client's first bytes itself, as much as a usual
// ClientHello at once, and hands OpenSSL what follows its early alerts. Every
// way those bytes can arrive must give OpenSSL the whole ClientHello intact:
// it answers with its ServerHello.
TEST(EarlyAlerts, TheClientHelloReachesOpensslHoweverItArrives) {
    const std::string hello = client_hello_record(HelloFields{});
    HelloFields padded_fields;
    padded_fields.raw_extensions[21] = std::string(1500, '\0');  // padding
    const std::string padded = client_hello_record(padded_fields);
    const std::string warning = alert_record(1, 90);
    // The cuts fall inside the record header (3), right after it (5) and inside the body (103).
    // The hello must be at least 103 bytes long, or substr throws.
    const struct {
        const char* name;
        std::vector<std::string> segments;  // sent apart, with a pause between
        std::size_t warnings;
    } cases[] = {
        {"alone", {hello}, 0},
        {"behind a warning in one segment", {warning + hello}, 1},
        {"larger than the first read", {padded}, 0},
        {"behind two warnings, larger than the first read", {warning + warning + padded}, 2},
        {"record header apart", {hello.substr(0, 5), hello.substr(5)}, 0},
        {"in three pieces", {hello.substr(0, 3), hello.substr(3, 100), hello.substr(103)}, 0},
        {"behind a warning split in two", {warning.substr(0, 3), warning.substr(3) + hello}, 1},
        {"a warning and the hello's first byte together",
         {warning + hello.substr(0, 1), hello.substr(1)},
         1},
    };
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    const std::string logged_warning =
        logged_alert("WARN TLS alert warning received", "Warning", "UserCanceled");
    std::size_t warnings = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Socket socket = connect_loopback(server.port());
        ASSERT_TRUE(socket);
        const int on = 1;
        // Without this, Nagle's algorithm could hold a small segment back and join it to the next,
        // undoing the split under test.
        ASSERT_EQ(::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(socket.send_all(c.segments[i]));
        }
        const ServerAnswer answer = parse_server_answer(first_record(socket));
        // The alert is dereferenced only when the check fails, which is just when it has a value.
        EXPECT_FALSE(answer.alert.has_value()) << *answer.alert;
        EXPECT_EQ(answer.suite, 0x1301);
        // A running total, because the wait below counts over the whole output: it goes 0, 1, 1,
        // 3, 3, 3, 4, 5 through the cases.
        warnings += c.warnings;
        if (c.warnings > 0) {
            EXPECT_TRUE(server.process().wait_for_output_count(logged_warning, warnings));
        }
    }
    // Each client leaves after the ServerHello; nothing else went wrong.
    const auto lines =
        await_error_lines_starting(server.process(), "Accept error: ", std::size(cases));
    // Each socket closes at the end of its loop turn, with the handshake unfinished, which gives
    // one eof line per case.
    EXPECT_EQ(lines, std::vector<std::string>(std::size(cases), "Accept error: tls handshake eof"))
        << server.process().out();
    // The waits only ask for enough warnings; this final count also catches one logged twice.
    EXPECT_EQ(occurrences(server.process().out(), logged_warning), warnings);
}

TEST(UnexpectedRecords, TheServerNamesWhatCameAndWhatItExpected) {
    const std::string unexpected_message_alert = alert_record(2, 10);
    // The Finished record is 0x24 = 36 bytes long: a 4-byte message header (type 0x14, length
    // 0x20) and 32 bytes of filler. In the next one "hello" may follow \x05 directly only because
    // h is no hex digit; a text starting with a to f would be swallowed by the escape.
    const struct {
        const char* name;
        std::string sent;
        const char* line;
    } cases[] = {
        {"Finished first",
         std::string("\x16\x03\x03\x00\x24\x14\x00\x00\x20", 9) + std::string(32, 'f'),
         "WARN Received a Finished handshake message while expecting [ClientHello]\n"},
        {"application data first", std::string("\x17\x03\x03\x00\x05hello", 10),
         "WARN Received a ApplicationData message while expecting [Handshake]\n"},
        {"change_cipher_spec first", std::string("\x14\x03\x03\x00\x01\x01", 6),
         "WARN Received a ChangeCipherSpec message while expecting [Handshake]\n"},
    };
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::size_t failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logged =
            failed_handshake_log(server, c.sent, unexpected_message_alert, ++failures);
        // The last entry is only the start of its line, so the reason after it is left open.
        EXPECT_TRUE(in_order(logged, {c.line, "WARN Sending fatal alert UnexpectedMessage\n",
                                      "ERROR Accept error: "}))
            << logged;
    }
}

}  // namespace
}  // namespace qorin::testing
