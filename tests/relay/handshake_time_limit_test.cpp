// The handshake time limit, seen from outside, on a build of the program whose
// limit is a few seconds instead of a minute: clients that never finish their
// handshake are dropped without a byte, established ones are never timed out.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct StalledClient {
    const char* name;
    // What the client sends right after connecting, then it falls silent.
    std::string first_flight;
    Socket socket;
    Clock::time_point connected_at;
    std::string received;
    std::optional<Clock::time_point> closed_at;
};

// Reads every stalled client until the server closes each of them or the
// deadline passes, noting when each one saw its end.
void watch_until_closed(std::vector<StalledClient>& clients, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<StalledClient*> open;
        for (auto& client : clients) {
            if (!client.closed_at) {
                fds.push_back({client.socket.fd(), POLLIN, 0});
                open.push_back(&client);
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (open.empty() || left.count() <= 0)
            return;
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n > 0)
                open[i]->received.append(buffer, static_cast<std::size_t>(n));
            else  // an end of stream or a reset: either way the server closed it
                open[i]->closed_at = Clock::now();
        }
    }
}

struct RecordCounts {
    std::size_t alerts = 0;
    std::size_t encrypted = 0;
    bool whole = true;  // the bytes end at a record boundary
};

RecordCounts count_records(const std::string& bytes) {
    RecordCounts counts;
    std::size_t at = 0;
    while (at + 5 <= bytes.size()) {
        const auto type = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = (static_cast<unsigned char>(bytes[at + 3]) << 8) |
                                   static_cast<unsigned char>(bytes[at + 4]);
        counts.alerts += type == 21;
        counts.encrypted += type == 23;
        at += 5 + length;
    }
    counts.whole = at == bytes.size();
    return counts;
}

ServerLaunch short_limit_launch() {
    ServerLaunch launch;
    launch.binary = short_handshake_limit_server_binary();
    return launch;
}

TEST(HandshakeTimeLimit, ClientsThatNeverFinishAreDroppedWithoutAByte) {
    LoopbackTarget target(echo());
    RunningServer server(target.address(), short_limit_launch());
    const std::string hello = client_hello_record();

    std::vector<StalledClient> clients;
    clients.push_back({"silent", "", {}, {}, {}, {}});
    clients.push_back({"half_a_client_hello", hello.substr(0, hello.size() / 2), {}, {}, {}, {}});
    // The server answers the whole ClientHello with its flight up to its
    // Finished, then waits for the client's Finished, which never comes.
    clients.push_back({"stops_before_its_finished", hello, {}, {}, {}, {}});
    for (auto& client : clients) {
        client.socket = connect_loopback(server.port());
        client.connected_at = Clock::now();
        ASSERT_TRUE(client.socket) << client.name;
        ASSERT_TRUE(client.socket.send_all(client.first_flight)) << client.name;
    }

    watch_until_closed(clients, short_handshake_limit + std::chrono::seconds(20));
    for (const auto& client : clients) {
        SCOPED_TRACE(client.name);
        ASSERT_TRUE(client.closed_at.has_value());
        // Dropped by the limit, not before it.
        EXPECT_GE(*client.closed_at - client.connected_at,
                  short_handshake_limit - std::chrono::milliseconds(50));
        const RecordCounts counts = count_records(client.received);
        EXPECT_TRUE(counts.whole);
        EXPECT_EQ(counts.alerts, 0u);
        if (client.first_flight == hello) {
            // EncryptedExtensions, Certificate, CertificateVerify and
            // Finished, one record each; an alert would be one more.
            EXPECT_EQ(counts.encrypted, 4u);
        } else {
            EXPECT_EQ(client.received, "");
        }
    }

    const auto lines = await_error_lines(server.process(), clients.size());
    EXPECT_EQ(lines,
              std::vector<std::string>(clients.size(), "Accept error: tls handshake timeout"))
        << server.process().out();
    EXPECT_EQ(target.accepted(), 0u);

    // The limit ends only the clients it concerns.
    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    ASSERT_TRUE(client.write("still serving"));
    EXPECT_EQ(client.read_at_least(13), "still serving");
}

TEST(HandshakeTimeLimit, EstablishedConnectionsOutliveTheLimit) {
    LoopbackTarget target(echo());
    RunningServer server(target.address(), short_limit_launch());
    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    // Idle past the limit, with the target connected all along.
    std::this_thread::sleep_for(short_handshake_limit + std::chrono::seconds(1));
    ASSERT_TRUE(client.write("after the limit"));
    ASSERT_TRUE(client.send_close_notify());
    EXPECT_EQ(client.read_to_end(), "after the limit");
    EXPECT_EQ(client.ending(), TlsTestClient::Ending::CloseNotify);
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty()) << server.process().out();
}

}  // namespace
}  // namespace qorin::testing
