// The relay seen from outside: bytes both ways, each way of ending, and the
// failures that end a relay at once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

using Ending = TlsTestClient::Ending;

// Reads from the target's side of the connection until the server ends it.
std::string read_until_end(Socket& socket) {
    return socket.read_to_end(std::chrono::seconds(30));
}

TEST(RelayCopy, IndependentStreamsBothWaysArriveUnchanged) {
    const std::string upstream = random_bytes(3 * 1024 * 1024 + 17, 1);
    const std::string downstream = random_bytes(3 * 1024 * 1024 + 5, 2);
    SinkRecord received;
    LoopbackTarget target([&](Socket& socket) {
        // Sends and receives at once: neither direction waits for the other.
        std::thread sender([&] {
            socket.send_all(downstream);
            socket.shutdown_write();
        });
        const std::string got = read_until_end(socket);
        sender.join();
        std::lock_guard lock(received.mutex);
        received.received = got;
        received.ended = true;
    });
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    const std::string got = client.exchange(upstream, downstream.size());
    ASSERT_TRUE(client.send_close_notify());
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_EQ(client.ending(), Ending::CloseNotify);
    EXPECT_TRUE(client.tcp_ends_next());

    EXPECT_EQ(got.size(), downstream.size());
    EXPECT_TRUE(got == downstream) << "bytes from the target changed on the way";
    ASSERT_TRUE(wait_until([&] { return received.ended.load(); }));
    const std::string at_target = received.snapshot();
    EXPECT_EQ(at_target.size(), upstream.size());
    EXPECT_TRUE(at_target == upstream) << "bytes from the client changed on the way";
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
}

TEST(RelayCopy, ClientCloseNotifyStillLetsTheTargetAnswer) {
    const std::string answer = random_bytes(200 * 1024, 3);
    SinkRecord request;
    LoopbackTarget target([&](Socket& socket) {
        // Answers only once the client's end has arrived.
        const std::string got = read_until_end(socket);
        {
            std::lock_guard lock(request.mutex);
            request.received = got;
        }
        socket.send_all(answer);
    });
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.write("the whole request"));
    ASSERT_TRUE(client.send_close_notify());
    const std::string got = client.read_to_end();
    EXPECT_TRUE(got == answer) << got.size() << " of " << answer.size() << " bytes";
    EXPECT_EQ(client.ending(), Ending::CloseNotify);
    EXPECT_TRUE(client.tcp_ends_next());
    EXPECT_EQ(request.snapshot(), "the whole request");
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
}

TEST(RelayCopy, TargetEndsFirstWhileTheClientStillSends) {
    const std::string late = random_bytes(1024 * 1024, 4);
    SinkRecord received;
    LoopbackTarget target([&](Socket& socket) {
        socket.send_all("goodbye");
        socket.shutdown_write();
        // Then keeps whatever the client still sends, until the server ends.
        sink(received)(socket);
    });
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    EXPECT_EQ(client.read_to_end(), "goodbye");
    EXPECT_EQ(client.ending(), Ending::CloseNotify);
    EXPECT_TRUE(client.tcp_ends_next());
    // The server keeps reading after its own close_notify.
    ASSERT_TRUE(client.write(late));
    ASSERT_TRUE(client.send_close_notify());
    ASSERT_TRUE(wait_until([&] { return received.ended.load(); }));
    EXPECT_TRUE(received.snapshot() == late) << received.snapshot().size() << " bytes arrived";
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
}

TEST(RelayCopy, BothEndAtOnceWithoutAnyByte) {
    SinkRecord received;
    LoopbackTarget target([&](Socket& socket) {
        socket.shutdown_write();
        sink(received)(socket);
    });
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.send_close_notify());
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_EQ(client.ending(), Ending::CloseNotify);
    EXPECT_TRUE(client.tcp_ends_next());
    ASSERT_TRUE(wait_until([&] { return received.ended.load(); }));
    EXPECT_EQ(received.snapshot(), "");
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
}

TEST(RelayCopy, SmallReplyReachesAnIdleClientAtOnce) {
    LoopbackTarget target([](Socket& socket) {
        socket.send_all("ready\n");
        (void)read_until_end(socket);
    });
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    // The client sends nothing; the reply must not wait for more to come.
    EXPECT_EQ(client.read_at_least(6, std::chrono::seconds(10)), "ready\n");
    EXPECT_EQ(client.ending(), Ending::Open);
}

// A burst, then a pause with the connection open: every byte must reach the
// other side during the pause, none may stay behind for bytes that do not
// come. Each burst starts with nothing in flight (the other side has answered
// everything before it). Sizes on and off the relay buffer's multiples, each way.
TEST(RelayCopy, ABurstArrivesWholeWhileItsSenderPauses) {
    for (const std::size_t size :
         {8192u, 16384u, 40u * 8192u, 40u * 8192u + 100u, 3u * 16384u + 1u}) {
        SCOPED_TRACE(fmt::format("{} bytes", size));
        const std::string down = random_bytes(size, 11);
        const std::string up = random_bytes(size, 12);
        SinkRecord received;
        LoopbackTarget target([&](Socket& socket) {
            if (socket.read_at_least(2, std::chrono::seconds(10)) != "go")
                return;
            socket.send_all(down);
            const std::string got = socket.read_at_least(up.size(), std::chrono::seconds(10));
            {
                std::lock_guard lock(received.mutex);
                received.received = got;
            }
            socket.send_all("ok");
            (void)read_until_end(socket);
        });
        RunningServer server(target.address());

        TlsTestClient client(server.port());
        ASSERT_TRUE(client.handshake()) << client.failure();
        ASSERT_TRUE(client.write("go"));
        const std::string got = client.read_at_least(down.size(), std::chrono::seconds(10));
        EXPECT_TRUE(got == down) << "got " << got.size() << " of " << down.size() << " bytes";
        // One write: OpenSSL sends it as full records, each larger than the
        // relay's buffer.
        ASSERT_TRUE(client.write(up));
        EXPECT_EQ(client.read_at_least(2, std::chrono::seconds(10)), "ok");
        EXPECT_TRUE(received.snapshot() == up)
            << "target got " << received.snapshot().size() << " of " << up.size() << " bytes";
    }
}

TEST(RelayCopy, ClientDroppingTcpDeliversItsDataThenFailsWithUnexpectedEof) {
    const std::string data = random_bytes(300 * 1024, 5);
    SinkRecord received;
    LoopbackTarget target(sink(received));
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.write(data));
    client.drop();

    ASSERT_TRUE(wait_until([&] { return received.ended.load(); }));
    EXPECT_TRUE(received.snapshot() == data) << received.snapshot().size() << " bytes arrived";
    EXPECT_EQ(await_error_lines(server.process(), 1),
              std::vector<std::string>{"unexpected end of file"});
    // The end is reported once, with no alert line beside it.
    EXPECT_EQ(server.process().out().find("--WARN "), std::string::npos) << server.process().out();
}

TEST(RelayCopy, TargetResetEndsTheRelayWithoutCloseNotify) {
    LoopbackTarget target([](Socket& socket) {
        // Resets once the relay is surely running, not while it connects.
        (void)socket.read_at_least(1);
        socket.reset();
    });
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.write("hello"));
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_NE(client.ending(), Ending::CloseNotify);
    EXPECT_NE(client.ending(), Ending::TimedOut);
    EXPECT_EQ(await_error_lines(server.process(), 1),
              std::vector<std::string>{
                  fmt::format("{} (os error {})", std::strerror(ECONNRESET), ECONNRESET)});
}

// The target's last bytes and its end, or its reset, reach the server
// together while the relay waits: the read that takes the bytes empties the
// socket, yet the end behind them must not be waited for. Repeated, because
// the two arrive together only most of the time.
TEST(RelayCopy, LastBytesArrivingWithTheTargetsEndOrResetAreFollowedByIt) {
    constexpr int clients = 20;
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "end");
        LoopbackTarget target([reset](Socket& socket) {
            (void)socket.read_at_least(1);
            socket.send_all("last words");
            if (reset) {
                socket.reset();
                return;
            }
            socket.shutdown_write();
            (void)socket.read_to_end(std::chrono::seconds(30));
        });
        RunningServer server(target.address());
        for (int i = 0; i < clients; ++i) {
            TlsTestClient client(server.port());
            ASSERT_TRUE(client.handshake());
            ASSERT_TRUE(client.write("go"));
            EXPECT_EQ(client.read_to_end(), "last words");
            if (reset) {
                EXPECT_NE(client.ending(), Ending::CloseNotify);
                EXPECT_NE(client.ending(), Ending::TimedOut);
            } else {
                EXPECT_EQ(client.ending(), Ending::CloseNotify);
                EXPECT_TRUE(client.send_close_notify());
            }
        }
        const auto lines = reset ? await_error_lines(server.process(), clients)
                                 : error_lines_after_quiet_period(server.process());
        EXPECT_EQ(lines,
                  std::vector<std::string>(
                      reset ? clients : 0,
                      fmt::format("{} (os error {})", std::strerror(ECONNRESET), ECONNRESET)));
    }
}

TEST(RelayCopy, ClientVanishingAfterCloseNotifyIsAFailureNotACleanEnd) {
    // The target keeps talking after the client's close_notify; the client
    // then resets, so writing towards it must fail with the socket's error.
    LoopbackTarget target([](Socket& socket) {
        (void)socket.read_at_least(1);
        const std::string chunk(64 * 1024, 'x');
        while (socket.send_all(chunk)) {
        }
    });
    RunningServer server(target.address());

    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.write("go"));
    ASSERT_TRUE(client.send_close_notify());
    EXPECT_FALSE(client.read_at_least(1024).empty());
    client.reset();

    const auto lines = await_error_lines(server.process(), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0] ==
                    fmt::format("{} (os error {})", std::strerror(ECONNRESET), ECONNRESET) ||
                lines[0] == fmt::format("{} (os error {})", std::strerror(EPIPE), EPIPE))
        << lines[0];
}

}  // namespace
}  // namespace qorin::testing
