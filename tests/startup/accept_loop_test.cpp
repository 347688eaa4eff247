// The accept loop keeps serving through clients that vanish and through a
// shortage of file descriptors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback.hpp"
#include "process.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

TEST(AcceptLoop, SurvivesClientsThatResetAtOnce) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    for (int i = 0; i < 20; ++i) {
        auto client = connect_loopback(server.port());
        ASSERT_TRUE(client);
        client.reset();
    }
    auto after = connect_loopback(server.port());
    ASSERT_TRUE(after);
    EXPECT_TRUE(server.process().wait_for_output_count("client connected from: 127.0.0.1:", 21));
    EXPECT_FALSE(server.process().wait_exit(std::chrono::milliseconds(200)));
}

TEST(AcceptLoop, SurvivesRunningOutOfFileDescriptors) {
    LoopbackTarget target(echo());
    TempDir dir;
    const auto credentials = make_credentials(dir.path());
    const std::string listen = "127.0.0.1:" + std::to_string(unused_port());
    // A hard limit the server cannot raise, well above what it needs to start
    // on any machine, well below the clients below.
    ChildProcess server(
        "/usr/bin/prlimit",
        {"--nofile=128:128", server_binary().string(), "-l", listen, "-t", target.address(), "-c",
         credentials.cert.string(), "-k", credentials.key.string()},
        dir.path());
    ASSERT_TRUE(server.wait_for_output("listen on")) << server.err();
    const auto port = static_cast<std::uint16_t>(std::stoi(listen.substr(listen.rfind(':') + 1)));

    // Idle clients hold their descriptors in the handshake until the limit is hit.
    std::vector<Socket> idle;
    constexpr int idle_clients = 300;
    for (int i = 0; i < idle_clients; ++i)
        idle.push_back(connect_loopback(port));
    ASSERT_TRUE(server.wait_for_output("ERROR failed to accept a client: ")) << server.out();
    EXPECT_FALSE(server.wait_exit(std::chrono::milliseconds(300)));

    // Once the clients go, the server accepts again.
    idle.clear();
    auto after = connect_loopback(port);
    ASSERT_TRUE(after);
    EXPECT_TRUE(server.wait_for_output_count("client connected from", idle_clients + 1));
    EXPECT_FALSE(server.wait_exit(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace qorin::testing
