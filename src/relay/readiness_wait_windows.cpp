#include <utility>

#include "relay/readiness_wait.hpp"

namespace qorin::relay {

// Asio's own waits, which check the socket's state anew each time.

ReadinessWaits::ReadinessWaits(ReadinessWaits&&) noexcept {}

ReadinessWaits::~ReadinessWaits() = default;

void ReadinessWaits::wait(asio::ip::tcp::socket& socket, asio::socket_base::wait_type what,
                          ReadinessMark, bool, WaitResume resume) {
    socket.async_wait(what, std::move(resume));
}

void ReadinessWaits::cancel(asio::ip::tcp::socket& socket) {
    asio::error_code ignored;
    socket.cancel(ignored);
}

void ReadinessWaits::forget() {}

}  // namespace qorin::relay
