// Endpoint texts: a literal socket address ("127.0.0.1:7001", "[::1]:7001")
// used as it is, or "host:port" resolved by the system resolver.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorinlib/error.hpp"

// Only the resolver below needs the pool, and only its callers hold one.
namespace qorin {
class BlockingPool;
}

namespace qorin::net {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// The address of a literal socket-address text, or nothing for any other text.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// Every address the text stands for, in the resolver's order. Blocking.
qorinlib::Result<Endpoints> resolve_blocking(const std::string& text);

// The same, with the lookup on the blocking pool so no runtime thread waits.
asio::awaitable<qorinlib::Result<Endpoints>> resolve_endpoint(std::string text, BlockingPool& pool);

// "192.0.2.7:7001" or "[2001:db8::7]:7001".
std::string format_endpoint(const asio::ip::tcp::endpoint& endpoint);

// The error for an address list that turned out empty.
qorinlib::Error no_addresses_error();

}  // namespace qorin::net
