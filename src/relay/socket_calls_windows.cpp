#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "relay/socket_calls.hpp"

namespace qorin::relay {

// Winsock has no such flag: every send goes as it comes.
const int more_follows_flag = 0;

void push_held_sends(asio::ip::tcp::socket&) {}

asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 const asio::ip::tcp::endpoint& address) {
    asio::error_code ec;
    socket.open(address.protocol(), ec);
    if (!ec)
        socket.non_blocking(true, ec);
    if (ec)
        co_return ec;
    auto [connected] =
        co_await socket.async_connect(address, asio::experimental::as_tuple(asio::use_awaitable));
    co_return connected;
}

}  // namespace qorin::relay
