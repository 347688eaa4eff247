#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "relay/socket_calls.hpp"

namespace qorin::relay {

asio::error_code prepare_connection_socket(asio::ip::tcp::socket& socket, SocketOrigin) {
    // Winsock's calls take no flag for a single call that must not block,
    // and an accepted socket keeps none of the listener's options.
    asio::error_code ec;
    if (!socket.non_blocking())
        socket.non_blocking(true, ec);
    if (ec)
        return ec;
    asio::error_code ignored;  // best effort: a socket that refuses keeps the default
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    return {};
}

std::size_t receive_now(asio::ip::tcp::socket& socket, std::span<std::byte> into,
                        asio::error_code& ec) {
    return socket.receive(asio::buffer(into.data(), into.size()), 0, ec);
}

// Winsock has no flag to hold a send back: every send goes as it comes.
std::size_t send_now(asio::ip::tcp::socket& socket, std::span<const std::byte> bytes, bool,
                     asio::error_code& ec) {
    return socket.send(asio::buffer(bytes.data(), bytes.size()), 0, ec);
}

void push_held_sends(asio::ip::tcp::socket&) {}

asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 const asio::ip::tcp::endpoint& address) {
    auto [connected] =
        co_await socket.async_connect(address, asio::experimental::as_tuple(asio::use_awaitable));
    co_return connected;
}

}  // namespace qorin::relay
