// The system calls of a connection's socket whose form differs by platform.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <span>

namespace qorin::relay {

// How a socket came to its connection.
enum class SocketOrigin : unsigned char { Accepted, Connected };

// Readies `socket` for the calls below and for sending every write at once
// (TCP_NODELAY), as far as its origin has not done so already.
asio::error_code prepare_connection_socket(asio::ip::tcp::socket& socket, SocketOrigin origin);

// One receive or send that never blocks on a socket readied as above (on
// Linux whatever the socket's mode). `ec` as Asio names it: eof at the
// stream's end, would_block when the socket holds (takes) nothing. With
// `more_follows` the kernel may hold the bytes for the caller's very next
// send, where the system can.
std::size_t receive_now(asio::ip::tcp::socket& socket, std::span<std::byte> into,
                        asio::error_code& ec);
std::size_t send_now(asio::ip::tcp::socket& socket, std::span<const std::byte> bytes,
                     bool more_follows, asio::error_code& ec);

// Sends at once what sends with `more_follows` left held in the kernel.
void push_held_sends(asio::ip::tcp::socket& socket);

// Connects `socket`, open for `address`'s protocol and non-blocking.
asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 const asio::ip::tcp::endpoint& address);

}  // namespace qorin::relay
