// The system calls of a connection's socket whose form differs by platform.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>

namespace qorin::relay {

// The send flag that lets the kernel hold a write back for the caller's very
// next one, where the system has such a flag; 0 elsewhere.
extern const int more_follows_flag;

// Sends at once what writes with more_follows_flag left held in the kernel.
void push_held_sends(asio::ip::tcp::socket& socket);

// Opens `socket` for `address`, makes it non-blocking and connects it.
asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 const asio::ip::tcp::endpoint& address);

}  // namespace qorin::relay
