// In-process handshakes between a real OpenSSL client and a server session of
// the configuration under test, over a non-blocking socketpair, and
// hand-built ClientHellos for what OpenSSL's client cannot send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// ClientHello fields, in wire codes.
struct HelloFields {
    std::uint16_t legacy_version = 0x0303;
    std::vector<std::uint16_t> suites{0x1301};
    std::optional<std::vector<std::uint16_t>> versions = std::vector<std::uint16_t>{0x0304};
    std::vector<std::uint16_t> groups{0x001D};
    std::vector<std::uint16_t> key_shares{0x001D};
    std::vector<std::uint16_t> signature_schemes{0x0804, 0x0403, 0x0807};
    std::optional<std::vector<std::uint8_t>> psk_modes = std::vector<std::uint8_t>{1};
};

// One TLS record holding the ClientHello, with real key shares.
std::string client_hello_record(const HelloFields& fields);

// What the server's first record says.
struct ServerAnswer {
    std::optional<int> alert;  // description of an alert record
    bool hello_retry = false;
    std::uint16_t suite = 0;
    std::uint16_t group = 0;  // of the key_share extension
};

ServerAnswer parse_server_answer(const std::string& bytes);

}  // namespace qorin::tls::testing
