// The clock that bounds one client's handshake.
#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "relay/connection_socket.hpp"

namespace qorin::relay {

// Once `limit` has passed, expires `socket` (see ConnectionSocket::expire):
// its pending wait and any later one end with operation_aborted, so the
// handshake fails where it stands and closes its socket, and nothing more
// reaches the client. A timer and a few words rather than a second task
// raced against the handshake: a client that is slow to finish costs that
// much less memory.
class HandshakeDeadline {
  public:
    HandshakeDeadline(ConnectionSocket& socket, std::chrono::steady_clock::duration limit);
    ~HandshakeDeadline();
    HandshakeDeadline(const HandshakeDeadline&) = delete;
    HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;

    // Stops the clock; whether the limit had passed first. Call before the
    // socket goes.
    bool end();

  private:
    // Shared with the timer's handler, which may run after end(): a handler
    // already queued when the timer is cancelled still runs.
    struct State {
        ConnectionSocket* socket;
        bool expired = false;
    };

    asio::steady_timer timer_;
    std::shared_ptr<State> state_;
};

}  // namespace qorin::relay
