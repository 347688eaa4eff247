#include "relay/socket_steps.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace qorin::relay {

asio::awaitable<qorinlib::Result<void>> wait_until_ready(asio::ip::tcp::socket& socket,
                                                         asio::socket_base::wait_type what) {
    auto [ec] = co_await socket.async_wait(what, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec)
        co_return qorinlib::Error::from(ec);
    co_return qorinlib::Result<void>{};
}

std::error_code shut_send_side(asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    socket.shutdown(asio::socket_base::shutdown_send, ec);
    return ec;
}

}  // namespace qorin::relay
