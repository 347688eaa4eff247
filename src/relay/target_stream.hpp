// The plain TCP connection from the server to the target, for one client.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <span>

#include "net/endpoint.hpp"
#include "qorinlib/error.hpp"
#include "relay/read_attempt.hpp"

namespace qorin::relay {

class TargetStream {
  public:
    explicit TargetStream(asio::ip::tcp::socket socket);

    // Bytes, the target's end of stream, or a need to wait.
    qorinlib::Result<ReadAttempt> try_read(std::span<std::byte> into);
    asio::awaitable<qorinlib::Result<void>> wait(asio::socket_base::wait_type what);

    asio::awaitable<qorinlib::Result<std::size_t>> write(std::span<const std::byte> bytes);
    // The kernel sends what a write handed it; nothing is held here.
    asio::awaitable<qorinlib::Result<void>> flush();
    asio::awaitable<qorinlib::Result<void>> shutdown_write();

    void close();

  private:
    asio::ip::tcp::socket socket_;
};

// Connects to each address in order and keeps the first that accepts; the
// last attempt's error when none does, "could not resolve to any address"
// when there is none.
asio::awaitable<qorinlib::Result<TargetStream>> connect_target(const net::Endpoints& addresses,
                                                               asio::any_io_executor executor);

}  // namespace qorin::relay
