// How a relay ends, seen on the client's wire: a target that resets never
// looks like a complete stream, and a client that ends without close_notify
// is sent nothing more.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

using Ending = TlsTestClient::Ending;

// The reset must win whatever the timing: the server's two directions meet
// it in either order, so a single try shows little. Each round is short.
TEST(RelayEndings, TargetResetAfterDataNeverReachesTheClientAsACleanEnd) {
    constexpr int rounds = 100;
    const std::string reply = random_bytes(300 * 1024, 11);
    std::atomic<int> connections{0};
    LoopbackTarget target([&](Socket& socket) {
        // Reads nothing, so the client's bytes pile up towards it and the
        // server is busy writing to it when the reset comes.
        socket.send_all(reply);
        // Every other round gives the server time to take all it can and wait
        // on both sides of this socket: the reset then wakes both directions
        // at once. The others reset while the server is still reading.
        if (connections++ % 2 == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        socket.reset();
    });
    RunningServer server(target.address());

    const std::string upload = random_bytes(4 * 1024 * 1024, 12);
    int clean_ends = 0;
    for (int round = 0; round < rounds; ++round) {
        TlsTestClient client(server.port());
        ASSERT_TRUE(client.handshake()) << client.failure();
        std::string got = client.exchange(upload, std::string::npos, std::chrono::seconds(20));
        // The upload may stop first; what the server sent after it still counts.
        got += client.read_to_end(std::chrono::seconds(20));
        EXPECT_NE(client.ending(), Ending::TimedOut) << "round " << round;
        if (client.ending() == Ending::CloseNotify) {
            ++clean_ends;
            ADD_FAILURE() << "round " << round << ": close_notify after " << got.size() << " of "
                          << reply.size() << " bytes";
        }
    }
    EXPECT_EQ(clean_ends, 0);
    ASSERT_TRUE(wait_until([&] {
        return error_messages(server.process().out()).size() == static_cast<std::size_t>(rounds);
    })) << server.process().out();
}

std::string hex_start(const std::string& bytes) {
    std::string hex;
    for (const char byte : bytes.substr(0, 8))
        hex += fmt::format("{:02x} ", static_cast<unsigned char>(byte));
    return hex;
}

// A bare end of the client's TCP stream is answered by closing, never by an
// alert: not in plaintext before the handshake has keys, not encrypted after.
struct EndWithoutCloseNotifyCase {
    const char* name;
    // Ends the client's stream at one point and gives what the server sent
    // after that end; nothing when the client could not get that far.
    std::optional<std::string> (*play)(std::uint16_t port);
    const char* logged;
};

std::optional<std::string> end_before_any_byte(std::uint16_t port) {
    Socket socket = connect_loopback(port);
    if (!socket)
        return std::nullopt;
    socket.shutdown_write();
    return socket.read_to_end();
}

std::optional<std::string> end_inside_client_hello(std::uint16_t port) {
    Socket socket = connect_loopback(port);
    const std::string hello = client_hello_record();
    if (!socket || !socket.send_all(hello.substr(0, hello.size() / 2)))
        return std::nullopt;
    socket.shutdown_write();
    return socket.read_to_end();
}

std::optional<std::string> end_after_server_flight(std::uint16_t port) {
    return bytes_after_ending_mid_handshake(port);
}

std::optional<std::string> end_during_relay(std::uint16_t port) {
    TlsTestClient client(port);
    if (!client.handshake())
        return std::nullopt;
    // A round trip through the echo target: the session tickets the server
    // sends after the handshake have arrived before the end.
    if (!client.write("ping") || client.read_at_least(4) != "ping")
        return std::nullopt;
    return client.drop();
}

const EndWithoutCloseNotifyCase ends_without_close_notify[] = {
    {"before_any_byte", end_before_any_byte, "Accept error: tls handshake eof"},
    {"inside_client_hello", end_inside_client_hello, "Accept error: tls handshake eof"},
    {"after_server_flight", end_after_server_flight, "Accept error: tls handshake eof"},
    {"during_relay", end_during_relay, "unexpected end of file"},
};

TEST(RelayEndings, ClientEndingWithoutCloseNotifyIsSentNothingMore) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::size_t lines = 0;
    for (const auto& ending : ends_without_close_notify) {
        SCOPED_TRACE(ending.name);
        const auto after = ending.play(server.port());
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->size(), 0u) << "starts with " << hex_start(*after);
        const auto logged = await_error_lines(server.process(), ++lines);
        ASSERT_EQ(logged.size(), lines) << server.process().out();
        EXPECT_EQ(logged.back(), ending.logged);
    }
}

}  // namespace
}  // namespace qorin::testing
