// The plain TCP connection from the server to the target, for one client.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "net/endpoint.hpp"
#include "qorinlib/error.hpp"
#include "relay/connection_socket.hpp"
#include "relay/stream_attempt.hpp"

namespace qorin::relay {

class TargetStream {
  public:
    explicit TargetStream(std::unique_ptr<ConnectionSocket> socket);

    // Bytes, the target's end of stream, or a need to wait.
    qorinlib::Result<ReadAttempt> try_read(std::span<std::byte> into);
    // The next read is likely to bring bytes at once: no receive has shown
    // the socket empty. Asks the system nothing: a full read of a busy
    // target is usually followed by more, and the relay pushes what it let
    // the kernel hold back when the next read finds nothing after all.
    bool next_read_ready() const;

    // Tries the socket at once, so that a failure is known to the stream as
    // soon as the socket has reported it. The kernel sends what a write handed
    // it; nothing is held here. With `more_follows` the kernel holds the bytes
    // back for the caller's very next write, which sends both.
    qorinlib::Result<WriteAttempt> try_write(std::span<const std::byte> bytes, bool more_follows);
    // Sends at once what writes with `more_follows` left held in the kernel.
    void push_held_writes() { socket_->push_held_sends(); }
    // The end of the TCP send side, unless close_follows_end() came first.
    qorinlib::Result<StepWait> try_shutdown_write();

    ConnectionSocket& socket() { return *socket_; }

    // The relay has failed: from now on nothing is written or shut down.
    void abandon() { abandoned_ = true; }
    // The socket is closed as soon as the write side has ended, and the close
    // sends the TCP end itself (the stream was read to its end): the
    // half-close needs no call of its own.
    void close_follows_end() { close_follows_end_ = true; }

  private:
    // Remembers a reset or broken pipe the socket reported.
    qorinlib::Error note_failure(const std::error_code& ec);

    std::unique_ptr<ConnectionSocket> socket_;
    bool abandoned_ = false;
    bool close_follows_end_ = false;
    // Reporting a reset consumes the socket's pending error, after which a
    // read sees an ordinary end of stream; that end is this failure instead.
    std::optional<qorinlib::Error> broken_;
};

// Connects to each address in order and keeps the first that accepts; the
// last attempt's error when none does, "could not resolve to any address"
// when there is none.
asio::awaitable<qorinlib::Result<TargetStream>> connect_target(const net::Endpoints& addresses,
                                                               asio::any_io_executor executor);

}  // namespace qorin::relay
