// The plain-socket steps that the client stream (under its TLS session) and the
// target stream take alike.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <system_error>

#include "qorinlib/error.hpp"

namespace qorin::relay {

// Until the socket is ready for `what`, or the wait failed (cancelled by a
// close, for one).
asio::awaitable<qorinlib::Result<void>> wait_until_ready(asio::ip::tcp::socket& socket,
                                                         asio::socket_base::wait_type what);

// Shuts the socket's send side (TCP FIN); the system's error, if any.
std::error_code shut_send_side(asio::ip::tcp::socket& socket);

}  // namespace qorin::relay
