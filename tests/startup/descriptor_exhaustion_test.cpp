// A flood of connections that hold descriptors without finishing a handshake,
// against a server with few descriptors: it stays up, reports each shortage
// once, and serves again as soon as the flood is gone or the handshake time
// limit has dropped the silent clients. The figures it prints go to the notes.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "process.hpp"
#include "process_usage.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

// User and system CPU time of the process so far.
std::chrono::milliseconds cpu_time_of(int pid) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(cpu_seconds(pid)));
}

// Until a full round trip through the server succeeds; the time it took.
std::chrono::milliseconds time_to_serve(std::uint16_t port, Clock::duration timeout) {
    const auto start = Clock::now();
    while (Clock::now() - start < timeout) {
        TlsTestClient client(port);
        if (client.connected() && client.handshake(std::chrono::seconds(15)) &&
            client.write("served") &&
            client.read_at_least(6, std::chrono::seconds(5)) == "served") {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
}

class DescriptorExhaustion : public ::testing::Test {
  protected:
    void SetUp() override {
        credentials_ = make_credentials(dir_.path());
        // A hard limit the server cannot raise, far below the flood.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = unused_port();
            server_ = std::make_unique<ChildProcess>(
                "/usr/bin/prlimit",
                std::vector<std::string>{
                    "--nofile=64:64", short_handshake_limit_server_binary().string(), "-l",
                    "127.0.0.1:" + std::to_string(port_), "-t", target_.address(), "-c",
                    credentials_.cert.string(), "-k", credentials_.key.string()},
                dir_.path());
            if (server_->wait_for_output("listen on "))
                return;
            server_->kill();
        }
        FAIL() << "the server did not start: " << server_->err();
    }

    // Opens `count` connections of each kind: plain text instead of TLS,
    // silent, and half a ClientHello followed by silence.
    std::vector<Socket> flood(int count, bool silent_only = false) {
        const std::string hello = client_hello_record();
        std::vector<Socket> sockets;
        for (int i = 0; i < count; ++i) {
            const int kinds = silent_only ? 1 : 3;
            for (int kind = 0; kind < kinds; ++kind) {
                Socket socket = connect_loopback(port_);
                if (kind == 1)
                    socket.send_all("GET / HTTP/1.0\r\n\r\n");
                if (kind == 2)
                    socket.send_all(hello.substr(0, hello.size() / 2));
                sockets.push_back(std::move(socket));
            }
        }
        return sockets;
    }

    std::size_t shortage_lines() const {
        return count_of(server_->out(), "ERROR failed to accept a client: ");
    }

    LoopbackTarget target_{echo()};
    TempDir dir_;
    Credentials credentials_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(DescriptorExhaustion, ServesAgainOnceTheFloodIsGone) {
    const auto cpu_before = cpu_time_of(server_->pid());
    const auto flood_start = Clock::now();
    auto sockets = flood(100);
    ASSERT_TRUE(server_->wait_for_output("ERROR failed to accept a client: ")) << server_->out();
    // The flood holds on for a while: the shortage is reported, not repeated.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto cpu_during = cpu_time_of(server_->pid()) - cpu_before;
    const auto flood_time =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - flood_start);
    const std::size_t lines_during = count_of(server_->out(), "\n");
    const std::size_t shortages = shortage_lines();
    // Once, unless the time limit dropped clients meanwhile and so ended the
    // shortage: a new one needs an accepted client, which left its own line.
    EXPECT_LE(shortages, count_of(server_->out(), "ERROR Accept error: ") + 1) << server_->out();

    sockets.clear();
    const auto served_after = time_to_serve(port_, std::chrono::seconds(30));
    EXPECT_LT(served_after, std::chrono::seconds(30));
    EXPECT_FALSE(server_->wait_exit(std::chrono::milliseconds(100)));
    std::cout << "flood of 300 (100 plain, 100 silent, 100 half ClientHello), 64 descriptors: "
              << "shortage lines " << shortages << ", all lines while flooded " << lines_during
              << ", server CPU " << cpu_during.count() << " ms in " << flood_time.count()
              << " ms, served again " << served_after.count() << " ms after the flood went\n";
}

TEST_F(DescriptorExhaustion, ServesAgainOnceTheTimeLimitDropsTheSilentClients) {
    const auto cpu_before = cpu_time_of(server_->pid());
    // Kept open throughout: only the time limit can free their descriptors.
    auto sockets = flood(100, true);
    ASSERT_TRUE(server_->wait_for_output("ERROR failed to accept a client: ")) << server_->out();
    const auto served_after = time_to_serve(port_, std::chrono::seconds(60));
    const auto cpu_used = cpu_time_of(server_->pid()) - cpu_before;
    EXPECT_LT(served_after, std::chrono::seconds(60));
    const std::string out = server_->out();
    const std::size_t timeouts = count_of(out, "ERROR Accept error: tls handshake timeout");
    EXPECT_GT(timeouts, 0u);
    // A new shortage needs an accepted client since the last one, and every
    // accepted client of the flood ended with its own line.
    EXPECT_LE(shortage_lines(), timeouts + 1) << out;
    EXPECT_FALSE(server_->wait_exit(std::chrono::milliseconds(100)));
    std::cout << "flood of 100 silent clients kept open, 64 descriptors: shortage lines "
              << shortage_lines() << ", timeouts " << timeouts << ", server CPU "
              << cpu_used.count() << " ms, served after " << served_after.count() << " ms\n";
}

}  // namespace
}  // namespace qorin::testing
