// The plain-socket steps that the client stream (under its TLS session) and the
// target stream take alike.
#pragma once

#include <asio/ip/tcp.hpp>
#include <system_error>

namespace qorin::relay {

// Shuts the socket's send side (TCP FIN); the system's error, if any.
std::error_code shut_send_side(asio::ip::tcp::socket& socket);

}  // namespace qorin::relay
