// A TLS 1.3 client for black-box tests, driven step by step over a loopback
// socket. Every step has a deadline, so a test never hangs on a silent peer.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorin::testing {

struct TlsClientOptions {
    // Verify the server against an empty trust store, so the client refuses
    // its certificate with a fatal alert.
    bool reject_server_certificate = false;
    // A ticket to resume with (the client takes its own reference).
    SSL_SESSION* resume = nullptr;
};

class TlsTestClient {
  public:
    // How the stream from the server stopped during the last read.
    enum class Ending {
        Open,         // it has not stopped yet
        CloseNotify,  // the server's close_notify arrived
        TcpEnd,       // TCP ended without close_notify
        Failed,       // a socket or TLS failure; see failure()
        TimedOut,
    };

    // Opens the TCP connection to 127.0.0.1:`port`; no TLS yet.
    explicit TlsTestClient(std::uint16_t port, TlsClientOptions options = {});
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool handshake(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool write(std::string_view bytes,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string read_at_least(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends `out` while reading, so that neither direction stalls on full
    // buffers, until all is sent and `expected` bytes arrived or the stream
    // stopped.
    std::string exchange(std::string_view out, std::size_t expected,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // After the server's close_notify: whether its TCP stream then ends with
    // no byte after the alert.
    bool tcp_ends_next(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Our close_notify, once; the TCP connection stays open for reading.
    bool send_close_notify(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Ends the TCP stream without close_notify, then takes what the server
    // still sends until it closes, so that the closing sends no reset. Gives
    // those bytes, raw as they came.
    std::string drop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Closes TCP with a reset.
    void reset();

    // The session with the ticket received so far (read after the
    // handshake first: tickets come after it), or nothing.
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> ticket() const;
    // Whether the handshake resumed the session given in the options.
    bool resumed() const;
    // Bytes straight onto the socket, around the TLS session.
    bool send_raw(std::string_view bytes);
    // `bytes` as records of at most `record_size` plaintext bytes each,
    // followed by our close_notify when `then_close_notify`, all handed to the
    // kernel in one send: what a client that batches its writes does.
    bool send_records_at_once(std::string_view bytes, std::size_t record_size,
                              bool then_close_notify = false);
    // The DER of the certificate the server presented, empty before the handshake.
    std::string server_certificate_der() const;

    Ending ending() const { return ending_; }
    const std::string& failure() const { return failure_; }

  private:
    enum class Step { Done, Wait, Stop };
    Step read_step(std::string& into);
    Step write_step(std::string_view bytes, std::size_t& written);
    bool wait_socket(short events, std::chrono::steady_clock::time_point deadline);
    void close_socket();

    int fd_ = -1;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
    short wanted_ = 0;  // the readiness the last step waits for
    Ending ending_ = Ending::Open;
    std::string failure_;
};

// Plays a client that sends its ClientHello, takes the server's first flight
// up to its Finished, and then ends its TCP stream instead of answering.
// Gives the raw bytes the server sent after that end; nothing when the flight
// did not complete.
std::optional<std::string> bytes_after_ending_mid_handshake(
    std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The first flight of a real TLS 1.3 client: one ClientHello record.
std::string client_hello_record();

// A plaintext close_notify alert record, as a client sends it before it has keys.
std::string close_notify_record();

}  // namespace qorin::testing
