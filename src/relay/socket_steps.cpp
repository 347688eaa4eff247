#include "relay/socket_steps.hpp"

namespace qorin::relay {

std::error_code shut_send_side(asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    socket.shutdown(asio::socket_base::shutdown_send, ec);
    return ec;
}

}  // namespace qorin::relay
