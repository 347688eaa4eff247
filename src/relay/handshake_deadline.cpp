/*
 * Expires a socket once a time limit passes, unless end() comes first; end() tells which happened.
 */
#include "relay/handshake_deadline.hpp"

namespace qorin::relay {

HandshakeDeadline::HandshakeDeadline(ConnectionSocket& socket,
                                     std::chrono::steady_clock::duration limit)
    : timer_(socket.get_executor(), limit), state_(std::make_shared<State>(State{&socket})) {
    // The handler shares the state because it may run after this object is gone.
    timer_.async_wait([state = state_](const asio::error_code& ec) {
        // Until end(), the socket is alive: end() runs before it goes.
        if (ec || state->socket == nullptr)
            return;
        state->expired = true;
        state->socket->expire();
    });
}

HandshakeDeadline::~HandshakeDeadline() {
    (void)end();
}

bool HandshakeDeadline::end() {
    if (state_->socket != nullptr) {
        // cancel() cannot recall a completion already queued; the null makes that one do nothing.
        state_->socket = nullptr;
        timer_.cancel();
    }
    return state_->expired;
}

}  // namespace qorin::relay
