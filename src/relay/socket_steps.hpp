// The plain-socket steps that the client stream (under its TLS session) and the
// target stream take alike.
#pragma once

#include <asio/ip/tcp.hpp>
#include <system_error>

namespace qorin::relay {

// Lets every write leave at once. With the system's default (Nagle's
// algorithm) a small write waits while an earlier one is unacknowledged, and
// a peer that delays its acknowledgements (40 ms on Linux) holds back, for
// one, the first reply after the session ticket: bytes the relay has written
// would sit unsent while it waits. Batching is the relay's own business
// (MSG_MORE where the system has it). Best effort: a socket that refuses
// keeps the default.
void send_writes_at_once(asio::ip::tcp::socket& socket);

// Shuts the socket's send side (TCP FIN); the system's error, if any.
std::error_code shut_send_side(asio::ip::tcp::socket& socket);

}  // namespace qorin::relay
