// A TLS 1.3 client that, once OpenSSL has made its handshake, seals its own
// records: warning alerts between data, for one, which OpenSSL's API has no
// call to send. It reads what the server sends through OpenSSL as usual.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "loopback.hpp"

namespace qorin::testing {

class SealingClient {
  public:
    // Connects to 127.0.0.1:`port` and completes a handshake with
    // TLS_AES_128_GCM_SHA256, first sending `before_hello` (plaintext
    // records) when given; connected() tells whether all of it worked.
    explicit SealingClient(std::uint16_t port, std::string_view before_hello = {});
    ~SealingClient();
    SealingClient(const SealingClient&) = delete;
    SealingClient& operator=(const SealingClient&) = delete;

    bool connected() const { return connected_; }

    // One record of `content_type` (21 alert, 23 data) holding `content`,
    // sealed with the client's next sequence number. The records are sent
    // only by send().
    std::string seal(std::uint8_t content_type, std::string_view content);
    static std::string close_notify() { return std::string("\x01\x00", 2); }

    bool send(std::string_view records) { return socket_.send_all(records); }
    // Application data from the server until `count` bytes or the deadline.
    std::string read_at_least(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether the server's stream ends (after its close_notify, if any).
    bool ends(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    Socket socket_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
    bool connected_ = false;
    std::string secret_;  // the client's first application traffic secret
    std::string key_;
    std::string iv_;
    std::uint64_t sequence_ = 0;
};

}  // namespace qorin::testing
