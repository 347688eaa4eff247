// The sockets of a relayed connection, seen from inside the running server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "loopback.hpp"
#include "process.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

struct Ports {
    std::uint16_t local = 0;
    std::uint16_t peer = 0;
};

// The local and peer ports of a connected IPv4 socket.
std::optional<Ports> ports_of(int socket) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        local.sin_family != AF_INET) {
        return std::nullopt;
    }
    return Ports{ntohs(local.sin_port), ntohs(peer.sin_port)};
}

struct Delays {
    int client_sockets = 0;    // connected sockets on the listening port
    int target_sockets = 0;    // sockets connected to the target
    int without_no_delay = 0;  // of those, sockets that let small writes wait
};

// Copies every descriptor out of the running server (pidfd_getfd) and reads
// the no-delay option of its relayed sockets.
Delays delays_in(int pid, std::uint16_t listen_port, std::uint16_t target_port,
                 std::string& failure) {
    Delays found;
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        failure = std::string("pidfd_open: ") + std::strerror(errno);
        return found;
    }
    Socket process_handle(process);
    const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        const int remote = std::stoi(entry.path().filename().string());
        const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, process, remote, 0));
        if (copy < 0)
            continue;  // gone meanwhile
        Socket socket(copy);
        const auto ports = ports_of(copy);
        if (!ports)
            continue;
        if (ports->local == listen_port)
            ++found.client_sockets;
        else if (ports->peer == target_port)
            ++found.target_sockets;
        else
            continue;
        int no_delay = 0;
        socklen_t length = sizeof no_delay;
        if (::getsockopt(copy, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length) != 0 || no_delay == 0)
            ++found.without_no_delay;
    }
    return found;
}

// With the system's default (Nagle's algorithm) a small write waits while an
// earlier one is unacknowledged: the first reply after a handshake waited for
// the client's delayed acknowledgement of the session ticket, about 40 ms.
TEST(RelaySockets, BothSocketsSendEveryWriteAtOnce) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    ASSERT_EQ(client.exchange("ping", 4), "ping");  // the target connection is up

    std::string failure;
    const Delays delays = delays_in(server.process().pid(), server.port(), target.port(), failure);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(delays.client_sockets, 1);
    EXPECT_EQ(delays.target_sockets, 1);
    EXPECT_EQ(delays.without_no_delay, 0);
}

// A target that speaks first is heard by a client that never writes, whether
// its greeting is there before the relay starts or comes later: the relay's
// first read of a new target waits on the system instead of receiving.
TEST(RelaySockets, ATargetThatSpeaksFirstIsHeardBeforeTheClientWrites) {
    const struct {
        const char* name;
        std::chrono::milliseconds delay;
    } cases[] = {{"at once", std::chrono::milliseconds(0)},
                 {"after 200 ms", std::chrono::milliseconds(200)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto delay = c.delay;
        LoopbackTarget target([delay](Socket& socket) {
            std::this_thread::sleep_for(delay);
            socket.send_all("220 ready\r\n");
            echo()(socket);
        });
        RunningServer server(target.address());
        TlsTestClient client(server.port());
        ASSERT_TRUE(client.handshake()) << client.failure();
        EXPECT_EQ(client.read_at_least(11), "220 ready\r\n");
        EXPECT_EQ(client.exchange("ping", 4), "ping");
    }
}

// A target whose connect does not complete at once (its listener's queue is
// full, so the first SYN is dropped and sent again a second later) is still
// reached, and the relay runs as with any other.
TEST(RelaySockets, ATargetThatAnswersTheConnectLateIsReached) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    // A backlog of 0 holds one connection: the filler takes it.
    ASSERT_EQ(::listen(listener.fd(), 0), 0);
    ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);
    Socket filler = connect_loopback(port);
    ASSERT_TRUE(filler);

    RunningServer server("127.0.0.1:" + std::to_string(port));
    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    const auto started = std::chrono::steady_clock::now();
    std::thread target([&] {
        // The server's SYN meets the full queue; room comes only later.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        pollfd ready{listener.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            return;
        Socket relayed(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        echo()(relayed);
    });
    EXPECT_EQ(client.exchange("ping", 4), "ping");
    // Only the resent SYN got through, so the connect took its time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    client.send_close_notify();
    target.join();
}

}  // namespace
}  // namespace qorin::testing
