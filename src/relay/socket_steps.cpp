/*
 * Sets TCP_NODELAY and half-closes through Asio's non-throwing overloads; the first drops its
 * error, the second returns it.
 */
#include "relay/socket_steps.hpp"

namespace qorin::relay {

void send_writes_at_once(asio::ip::tcp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

std::error_code shut_send_side(asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    socket.shutdown(asio::socket_base::shutdown_send, ec);
    return ec;
}

}  // namespace qorin::relay
