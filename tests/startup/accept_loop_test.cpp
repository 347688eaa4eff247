// The accept loop keeps serving through clients that vanish and through a
// shortage of file descriptors, and a listener that breaks ends the server
// as a failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "process.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

// Takes a copy of the server's listening socket out of the running process
// (pidfd_getfd) and shuts it down: the listener the server holds stops
// accepting for good, as a broken one would. Gives the error text on failure.
std::string break_listener(int pid, std::uint16_t port) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return std::string("pidfd_open: ") + std::strerror(errno);
    Socket process_handle(process);
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path("/proc") /
                                                                 std::to_string(pid) / "fd")) {
        const int remote = std::stoi(entry.path().filename().string());
        const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, process, remote, 0));
        if (copy < 0)
            return std::string("pidfd_getfd: ") + std::strerror(errno);
        Socket socket(copy);
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_in address{};
        socklen_t address_length = sizeof address;
        if (::getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
            listening == 0 ||
            ::getsockname(copy, reinterpret_cast<sockaddr*>(&address), &address_length) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port) {
            continue;
        }
        if (::shutdown(copy, SHUT_RDWR) != 0)
            return std::string("shutdown: ") + std::strerror(errno);
        return "";
    }
    return "no listening socket found";
}

TEST(AcceptLoop, BrokenListenerEndsTheServerWithAFatalStop) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    ASSERT_EQ(break_listener(server.process().pid(), server.port()), "");

    const auto status = server.process().wait_exit();
    ASSERT_TRUE(status.has_value()) << "the server kept running";
    EXPECT_EQ(*status, 101);
    EXPECT_NE(server.process().out().find(
                  "ERROR failed to accept a client: " + std::string(std::strerror(EINVAL)) +
                  " (os error " + std::to_string(EINVAL) + ")"),
              std::string::npos)
        << server.process().out();
    EXPECT_NE(
        server.process().err().find("\nFailed to accept: Os { code: 22, kind: InvalidInput, "),
        std::string::npos)
        << server.process().err();
}

// The same stop after the server has relayed: a relay that ended, one still
// open, a client mid-handshake. Everything they hold is released on the way
// out, and the sanitizer build (leak checking on) reports nothing, which its
// exit status would show.
TEST(AcceptLoop, BrokenListenerEndsTheServerCleanlyAfterRelays) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());

    TlsTestClient finished(server.port());
    ASSERT_TRUE(finished.handshake()) << finished.failure();
    EXPECT_EQ(finished.exchange("done", 4), "done");
    ASSERT_TRUE(finished.send_close_notify());
    EXPECT_EQ(finished.read_to_end(), "");
    TlsTestClient open(server.port());
    ASSERT_TRUE(open.handshake()) << open.failure();
    EXPECT_EQ(open.exchange("open", 4), "open");
    Socket handshaking = connect_loopback(server.port());
    ASSERT_TRUE(handshaking);
    ASSERT_TRUE(server.process().wait_for_output_count("client connected from: 127.0.0.1:", 3));

    ASSERT_EQ(break_listener(server.process().pid(), server.port()), "");
    const auto status = server.process().wait_exit();
    ASSERT_TRUE(status.has_value()) << "the server kept running";
    EXPECT_EQ(*status, 101) << server.process().err();
    EXPECT_NE(server.process().err().find("\nFailed to accept: "), std::string::npos)
        << server.process().err();
    // The open relay's client sees its connection go with the server.
    EXPECT_EQ(open.read_to_end(), "");
    EXPECT_NE(open.ending(), TlsTestClient::Ending::TimedOut);
}

// Linux hands out a connection that was reset before accept like any other
// (no ECONNABORTED), so these clients never reach the accept error path (the
// descriptor shortage below does): each is taken and logged, and serving goes on.
TEST(AcceptLoop, ClientsThatResetAtOnceAreTakenLikeAnyOther) {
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
    // A hard limit the server cannot raise, well above what it needs to start
    // on any machine, well below the clients below.
    ServerLaunch limited;
    limited.launcher = {"/usr/bin/prlimit", "--nofile=128:128"};
    RunningServer running(target.address(), limited);
    ChildProcess& server = running.process();
    const std::uint16_t port = running.port();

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
