// Connection setup seen from outside: handshake failures, target connect
// failures, and clients that must not hold each other up.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

// Builds the system error text expected in the log: on Linux, ECONNREFUSED gives "Connection
// refused (os error 111)".
std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

// A full round trip through the echo target, proving the server serves.
void expect_echo_round_trip(std::uint16_t port, const std::string& payload) {
    TlsTestClient client(port);
    ASSERT_TRUE(client.handshake()) << client.failure();
    ASSERT_TRUE(client.write(payload));
    // Ending the client's direction lets the echo target see the end and finish too. Without it,
    // read_to_end would wait for an end that nobody starts.
    ASSERT_TRUE(client.send_close_notify());
    EXPECT_EQ(client.read_to_end(), payload);
    EXPECT_EQ(client.ending(), TlsTestClient::Ending::CloseNotify);
}

struct HandshakeFailureCase {
    const char* name;
    // Acts as the client on a fresh TCP connection to the port.
    void (*play)(std::uint16_t port);
    // The whole message, or its start when `prefix_only`.
    const char* expected;
    // Set where the test does not pin the rest of the message; the loop then also rules out the
    // two exact messages of the other cases.
    bool prefix_only;
};

// Empty `bytes` leave just the TCP end. Only the write side is shut, so the server's answer can
// still arrive; reading it to the end matters because closing with unread data can send a reset
// instead of an orderly end.
void send_raw_then_close(std::uint16_t port, const std::string& bytes) {
    Socket socket = connect_loopback(port);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket.send_all(bytes));
    socket.shutdown_write();
    // Whatever the server answers, until it closes.
    (void)socket.read_to_end();
}

const HandshakeFailureCase handshake_failures[] = {
    {"tcp_end_before_any_byte", [](std::uint16_t port) { send_raw_then_close(port, ""); },
     "Accept error: tls handshake eof", false},
    {"tcp_end_inside_client_hello",
     [](std::uint16_t port) {
         // The record header announces more bytes than follow, so the end falls inside the record.
         const std::string hello = client_hello_record();
         send_raw_then_close(port, hello.substr(0, hello.size() / 2));
     },
     "Accept error: tls handshake eof", false},
    {"close_notify_after_client_hello",
     [](std::uint16_t port) {
         send_raw_then_close(port, client_hello_record() + close_notify_record());
     },
     "Accept error: tls handshake alert", false},
    {"plain_tcp_client",
     [](std::uint16_t port) { send_raw_then_close(port, "HELO plain text, no TLS here\r\n"); },
     "Accept error: ", true},
    {"client_rejects_certificate",
     [](std::uint16_t port) {
         // The rejection comes from the client, after the server has sent its certificate, so the
         // server learns of it while still waiting for the client's Finished.
         TlsTestClient client(port, {.reject_server_certificate = true});
         EXPECT_FALSE(client.handshake());
         (void)client.read_to_end();
     },
     "Accept error: ", true},
};

TEST(RelaySetup, HandshakeFailuresAreLoggedAndNeverReachTheTarget) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::size_t failures = 0;
    for (const auto& failure : handshake_failures) {
        SCOPED_TRACE(failure.name);
        failure.play(server.port());
        // Error lines accumulate over the cases on one server, so the n-th case waits for n lines
        // and looks at the last.
        const auto lines =
            await_error_lines_starting(server.process(), "Accept error: ", ++failures);
        ASSERT_EQ(lines.size(), failures) << server.process().out();
        if (failure.prefix_only) {
            EXPECT_EQ(lines.back().rfind(failure.expected, 0), 0u) << lines.back();
            // The bare prefix would match these two messages as well, so they are excluded by
            // name.
            EXPECT_NE(lines.back(), "Accept error: tls handshake eof");
            EXPECT_NE(lines.back(), "Accept error: tls handshake alert");
        } else {
            EXPECT_EQ(lines.back(), failure.expected);
        }
        // The target is contacted only after a completed handshake, so the count stays at zero
        // through all cases.
        EXPECT_EQ(target.accepted(), 0u);
    }
    // Every failure ended only its own client.
    const std::size_t lines_before = error_messages(server.process().out()).size();
    expect_echo_round_trip(server.port(), "still serving");
    EXPECT_EQ(error_lines_after_quiet_period(server.process()).size(), lines_before);
}

TEST(RelaySetup, ConnectFailuresComeAfterTheHandshakeAndDropTheClientWithoutCloseNotify) {
    // Stays in scope for the whole test, as the cases below rely on its port refusing connections.
    const RefusingPort refusing_port;
    const std::uint16_t refusing = refusing_port.port();
    // The first two targets get as far as a connect that the system refuses. The last two fail on
    // their text: one has no port, and 65536 is one above the largest port, 65535.
    const struct {
        std::string target;
        std::string error;
    } cases[] = {
        {fmt::format("127.0.0.1:{}", refusing), os_error_text(ECONNREFUSED)},
        {fmt::format("localhost:{}", refusing), os_error_text(ECONNREFUSED)},
        {"localhost", "invalid socket address"},
        {"localhost:65536", "invalid port value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // An unusable target does not keep the server from starting; it shows only when a client
        // has finished its handshake.
        RunningServer server(c.target);
        TlsTestClient client(server.port());
        ASSERT_TRUE(client.handshake()) << client.failure();
        EXPECT_EQ(client.read_to_end(), "");
        // A TCP end without close_notify lets the client tell this apart from a target that simply
        // had nothing to send.
        EXPECT_EQ(client.ending(), TlsTestClient::Ending::TcpEnd);
        const auto lines = await_error_lines(server.process(), 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], fmt::format("Connect {}, error: {}", c.target, c.error));
    }
}

TEST(RelaySetup, HostNameTargetIsResolvedForEachClient) {
    LoopbackTarget target(echo());
    RunningServer server(fmt::format("localhost:{}", target.port()));
    expect_echo_round_trip(server.port(), "first");
    expect_echo_round_trip(server.port(), "second");
    // Two clients make two target connections, so none is shared or reused.
    EXPECT_EQ(target.accepted(), 2u);
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
}

TEST(RelaySetup, ClientStalledInHandshakeDoesNotDelayOthers) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    Socket stalled = connect_loopback(server.port());
    ASSERT_TRUE(stalled);
    const std::string hello = client_hello_record();
    // Twenty bytes cover the 5-byte record header, the 4-byte handshake header, the 2-byte version
    // and 9 of the 32 random bytes, so the server has to wait for more.
    ASSERT_TRUE(stalled.send_all(hello.substr(0, 20)));
    // Makes sure the stalled client was accepted first; otherwise the next one might simply have
    // overtaken it.
    ASSERT_TRUE(server.process().wait_for_output("client connected from"));

    expect_echo_round_trip(server.port(), "not held up");
    EXPECT_TRUE(error_messages(server.process().out()).empty());
}

TEST(RelaySetup, DataSentWithTheClientFinishedReachesTheTarget) {
    // Declared before the target, whose sink refers to it, so that it is destroyed after the
    // target.
    SinkRecord received;
    LoopbackTarget target(sink(received));
    // A name to resolve keeps the target connect busy while the data waits.
    RunningServer server(fmt::format("localhost:{}", target.port()));
    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    // Written straight after the handshake with no read in between, so the data can reach the
    // server together with the Finished message.
    ASSERT_TRUE(client.write("right behind Finished"));
    ASSERT_TRUE(client.send_close_notify());
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_EQ(client.ending(), TlsTestClient::Ending::CloseNotify);
    // The client may see its end before the sink has recorded everything, so the snapshot waits
    // for the sink's own end.
    ASSERT_TRUE(wait_until([&] { return received.ended.load(); }));
    EXPECT_EQ(received.snapshot(), "right behind Finished");
}

}  // namespace
}  // namespace qorin::testing
