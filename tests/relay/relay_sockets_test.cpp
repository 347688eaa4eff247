// The sockets of a relayed connection, seen from inside the running server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace qorin::testing
