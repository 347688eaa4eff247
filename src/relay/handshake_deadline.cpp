#include "relay/handshake_deadline.hpp"

namespace qorin::relay {

namespace {

// A wait that completed at the very instant of the cancel escapes it; the
// handshake's next wait is cancelled this much later.
constexpr auto cancel_again_after = std::chrono::milliseconds(10);

}  // namespace

HandshakeDeadline::HandshakeDeadline(ConnectionSocket& socket,
                                     std::chrono::steady_clock::duration limit)
    : timer_(socket.get_executor(), limit),
      state_(std::make_shared<State>(State{&socket, &timer_})) {
    arm(state_);
}

HandshakeDeadline::~HandshakeDeadline() {
    (void)end();
}

void HandshakeDeadline::arm(const std::shared_ptr<State>& state) {
    state->timer->async_wait([state](const asio::error_code& ec) {
        // Until end(), the socket and the timer are alive: end() runs before
        // either goes.
        if (ec || state->socket == nullptr)
            return;
        state->expired = true;
        state->socket->cancel();
        state->timer->expires_after(cancel_again_after);
        arm(state);
    });
}

bool HandshakeDeadline::end() {
    if (state_->socket != nullptr) {
        state_->socket = nullptr;
        timer_.cancel();
    }
    return state_->expired;
}

}  // namespace qorin::relay
