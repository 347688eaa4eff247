// Plain-TCP peers on loopback for black-box tests: targets that echo, swallow,
// refuse or reset, and small blocking socket helpers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qorin::testing {

// An owned socket descriptor.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    bool send_all(std::string_view bytes);
    // Reads until end of stream, an error, or `timeout`.
    std::string read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads until at least `count` bytes arrived (or end, error, timeout).
    std::string read_at_least(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void shutdown_write();
    // Closes with a TCP reset instead of an orderly end.
    void reset();

  private:
    int fd_ = -1;
};

// Connects to 127.0.0.1:`port`; an empty socket on failure.
Socket connect_loopback(std::uint16_t port);

// A port on 127.0.0.1 that nothing listens on at the moment. Another process
// may take it before it is used: callers that start a listener on it retry.
std::uint16_t unused_port();

// A port on 127.0.0.1 that refuses every connection while this lives: it is
// bound and never listens, and the binding keeps other processes off it.
class RefusingPort {
  public:
    RefusingPort();
    std::uint16_t port() const { return port_; }

  private:
    Socket socket_;
    std::uint16_t port_ = 0;
};

// A TCP server on 127.0.0.1:0 that runs `serve` for each accepted connection
// on a thread of its own, until it is destroyed.
class LoopbackTarget {
  public:
    using Serve = std::function<void(Socket&)>;
    explicit LoopbackTarget(Serve serve);
    ~LoopbackTarget();
    LoopbackTarget(const LoopbackTarget&) = delete;
    LoopbackTarget& operator=(const LoopbackTarget&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::size_t accepted() const { return accepted_.load(); }

  private:
    Serve serve_;
    Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::set<int> live_fds_;
};

// Echoes every byte back and ends its side when the client ends its side.
LoopbackTarget::Serve echo();
// Keeps every byte it receives (until end of stream) in `received`.
struct SinkRecord {
    std::mutex mutex;
    std::string received;
    std::atomic<bool> ended{false};
    std::string snapshot() {
        std::lock_guard lock(mutex);
        return received;
    }
};
LoopbackTarget::Serve sink(SinkRecord& record);
// Resets every connection as soon as it is accepted.
LoopbackTarget::Serve reset_at_once();

}  // namespace qorin::testing
