// Two instances of the real binary behind Debian's haproxy in TCP mode (TLS
// ends in the instances): clients are spread across both with their bytes
// intact, and a ticket from one instance presented to the other leads to a
// full handshake that works.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* haproxy_binary = "/usr/sbin/haproxy";

bool clean_session(std::uint16_t port) {
    TlsTestClient client(port);
    if (!client.handshake() || !client.send_close_notify())
        return false;
    (void)client.read_to_end();
    return client.ending() == TlsTestClient::Ending::CloseNotify;
}

// haproxy in the foreground, round robin over `instances`, listening on a
// free loopback port.
class Balancer {
  public:
    explicit Balancer(const std::vector<const RunningServer*>& instances) {
        std::string servers;
        for (std::size_t i = 0; i < instances.size(); ++i)
            servers += fmt::format("  server instance{} {}\n", i, instances[i]->address());
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = unused_port();
            const fs::path config =
                dir_.write("haproxy.cfg", fmt::format("defaults\n"
                                                      "  mode tcp\n"
                                                      "  timeout connect 5s\n"
                                                      "  timeout client 30s\n"
                                                      "  timeout server 30s\n"
                                                      "frontend front\n"
                                                      "  bind 127.0.0.1:{}\n"
                                                      "  default_backend instances\n"
                                                      "backend instances\n"
                                                      "  balance roundrobin\n"
                                                      "{}",
                                                      port_, servers));
            process_ = std::make_unique<ChildProcess>(
                haproxy_binary, std::vector<std::string>{"-db", "-f", config.string()},
                dir_.path());
            // A whole TLS session as the probe: a bare connect would reach an
            // instance as a client that vanished mid-handshake, an Error line.
            if (wait_until([&] { return clean_session(port_); }, std::chrono::seconds(10)))
                return;
            process_->kill();
        }
        throw std::runtime_error("haproxy did not start: " + process_->err());
    }

    std::uint16_t port() const { return port_; }

  private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

std::string certificate_of(const RunningServer& server) {
    // The instance that served a full handshake shows in the certificate it
    // sent: each instance has its own.
    TlsTestClient probe(server.port());
    if (!probe.handshake())
        return {};
    (void)probe.send_close_notify();
    (void)probe.read_to_end();
    return probe.server_certificate_der();
}

TEST(BalancedInstances, HaproxySpreadsClientsOverTwoInstancesWithExactBytes) {
    ASSERT_TRUE(fs::exists(haproxy_binary)) << "haproxy is installed by scripts/install-deps";
    LoopbackTarget target(echo());
    RunningServer first(target.address());
    RunningServer second(target.address());
    const std::string first_certificate = certificate_of(first);
    const std::string second_certificate = certificate_of(second);
    ASSERT_FALSE(first_certificate.empty());
    ASSERT_NE(first_certificate, second_certificate);
    Balancer balancer({&first, &second});

    constexpr std::size_t clients = 20;
    constexpr std::size_t bytes_each = 256 * 1024;
    std::size_t served_by_first = 0, served_by_second = 0, exact = 0;
    for (std::size_t i = 0; i < clients; ++i) {
        TlsTestClient client(balancer.port());
        ASSERT_TRUE(client.handshake()) << client.failure();
        const std::string payload = random_bytes(bytes_each, static_cast<std::uint32_t>(i));
        if (client.exchange(payload, payload.size()) == payload)
            ++exact;
        ASSERT_TRUE(client.send_close_notify());
        EXPECT_EQ(client.read_to_end(), "");
        const std::string seen = client.server_certificate_der();
        served_by_first += seen == first_certificate;
        served_by_second += seen == second_certificate;
    }
    std::cout << fmt::format(
        "{} clients of {} bytes: {} by the first instance, {} by the "
        "second, {} echoed exactly\n",
        clients, bytes_each, served_by_first, served_by_second, exact);
    EXPECT_EQ(exact, clients);
    EXPECT_EQ(served_by_first + served_by_second, clients);
    EXPECT_GE(served_by_first, 1u);
    EXPECT_GE(served_by_second, 1u);
    // The balanced clients (and the probes), each logged by its instance.
    EXPECT_TRUE(
        first.process().wait_for_output_count("client connected from: ", served_by_first + 1));
    EXPECT_TRUE(
        second.process().wait_for_output_count("client connected from: ", served_by_second + 1));
    EXPECT_TRUE(error_messages(first.process().out()).empty()) << first.process().out();
    EXPECT_TRUE(error_messages(second.process().out()).empty()) << second.process().out();
}

TEST(BalancedInstances, ATicketFromOneInstanceGetsAFullHandshakeFromTheOther) {
    LoopbackTarget target(echo());
    RunningServer first(target.address());
    RunningServer second(target.address());

    TlsTestClient issued(first.port());
    ASSERT_TRUE(issued.handshake()) << issued.failure();
    ASSERT_EQ(issued.exchange("ticket", 6), "ticket");
    const auto ticket = issued.ticket();
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(issued.send_close_notify());

    const std::string payload = random_bytes(100000, 7);
    TlsTestClient elsewhere(second.port(), {.resume = ticket.get()});
    ASSERT_TRUE(elsewhere.handshake()) << elsewhere.failure();
    EXPECT_FALSE(elsewhere.resumed());
    EXPECT_FALSE(elsewhere.server_certificate_der().empty());
    EXPECT_EQ(elsewhere.exchange(payload, payload.size()), payload);
    ASSERT_TRUE(elsewhere.send_close_notify());

    // The ticket itself was good: its own instance still resumes it.
    TlsTestClient home(first.port(), {.resume = ticket.get()});
    ASSERT_TRUE(home.handshake()) << home.failure();
    EXPECT_TRUE(home.resumed());
    EXPECT_EQ(home.exchange(payload, payload.size()), payload);
}

}  // namespace
}  // namespace qorin::testing
