// Binding the listening socket from the listen endpoint text.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <string>

#include "qorinlib/error.hpp"
#include "runtime/blocking_pool.hpp"

namespace qorin {

inline constexpr int listen_backlog = 1024;

// Tries every address of `text` in order: socket, bind, listen. The first that
// succeeds gives the listener; otherwise the last error.
asio::awaitable<qorinlib::Result<asio::ip::tcp::acceptor>> bind_listener(std::string text,
                                                                         BlockingPool& pool);

}  // namespace qorin
