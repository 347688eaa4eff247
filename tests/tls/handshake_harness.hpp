// In-process handshakes between a real OpenSSL client and a server session of
// the configuration under test, over a non-blocking socketpair; hand-built
// ClientHellos come from the shared test support.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client_hello.hpp"
#include "tls/openssl_handles.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin::tls::testing {

// A TLS client context that collects the tickets it receives.
class TestClient {
  public:
    TestClient();
    SSL_CTX* context() const { return context_.get(); }
    std::vector<UniqueSslSession>& tickets() { return tickets_; }

  private:
    UniqueSslCtx context_;
    std::vector<UniqueSslSession> tickets_;
};

struct HandshakeOutcome {
    bool client_ok = false;
    bool server_ok = false;
    std::optional<int> alert_at_client;  // the alert description the client received
    std::string server_error;            // session_error() of a failed server handshake
};

class Handshake {
  public:
    Handshake(const TlsServerConfig& config, TestClient& client);
    ~Handshake();
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    SSL* client() const { return client_.get(); }
    SSL* server() const { return server_.get(); }

    // Drives both sides until each has finished or failed.
    HandshakeOutcome run();

    // Lets the client read what the server sent after the handshake (the
    // tickets); returns how many tickets the client holds afterwards.
    std::size_t receive_tickets(TestClient& client);

    // Sends `bytes` as the client, lets the server answer, and returns the
    // bytes the server sent back.
    std::string exchange_raw(const std::string& bytes);

    // The handshake message types the client received in plaintext records
    // (a HelloRetryRequest shows as a second ServerHello).
    const std::vector<int>& server_hellos() const { return server_hellos_; }

  private:
    int fds_[2] = {-1, -1};
    UniqueSsl server_;
    UniqueSsl client_;
    std::vector<int> server_hellos_;
};

using qorin::testing::client_hello_record;
using qorin::testing::HelloFields;
using qorin::testing::parse_server_answer;
using qorin::testing::ServerAnswer;

}  // namespace qorin::tls::testing
