// A host-name lookup needs a thread of the blocking pool. When the system
// refuses that thread, the client's connection fails with the refusal and
// the server goes on serving, instead of aborting.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "loopback.hpp"
#include "pids_limit.hpp"
#include "process.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

TEST(BlockingThreadStart, ARefusedLookupThreadFailsTheClientNotTheServer) {
    // Room for the server to start; narrowed once it runs.
    PidsLimit limit(256);
    if (!limit.usable())
        GTEST_SKIP() << "no writable pids control group on this machine";
    LoopbackTarget target(echo());
    const std::string target_text = fmt::format("localhost:{}", target.port());
    ServerLaunch launch;
    launch.launcher = limit.launcher();
    RunningServer server(target_text, launch);

    // The listen address is a literal, so no pool thread has started yet: with
    // the group full, the first lookup finds no thread to run on.
    const int threads = thread_count(server.process().pid());
    ASSERT_GT(threads, 0);
    ASSERT_TRUE(limit.set_max(std::to_string(threads)));
    {
        TlsTestClient client(server.port());
        ASSERT_TRUE(client.handshake()) << client.failure();
        EXPECT_EQ(client.read_to_end(), "");
        EXPECT_EQ(client.ending(), TlsTestClient::Ending::TcpEnd);
    }
    const std::string line = fmt::format("--ERROR Connect {}, error: {} (os error {})\n",
                                         target_text, std::strerror(EAGAIN), EAGAIN);
    EXPECT_TRUE(server.process().wait_for_output(line)) << server.process().out();
    EXPECT_EQ(server.process().wait_exit(std::chrono::milliseconds(300)), std::nullopt)
        << server.process().err();
    EXPECT_EQ(target.accepted(), 0u);

    // Once the system allows threads again, the next client is relayed.
    ASSERT_TRUE(limit.set_max("max"));
    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    ASSERT_TRUE(client.write("relayed"));
    EXPECT_EQ(client.read_at_least(7), "relayed");
    EXPECT_EQ(target.accepted(), 1u);
}

}  // namespace
}  // namespace qorin::testing
