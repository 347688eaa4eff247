#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "relay/socket_calls.hpp"

namespace qorin::relay {

const int more_follows_flag = MSG_MORE;

void push_held_sends(asio::ip::tcp::socket& socket) {
    // Linux sends what MSG_MORE held whenever TCP_NODELAY is set, even when
    // it already was. A failure leaves a socket whose next call reports it.
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

namespace {

asio::error_code last_error() {
    return {errno, asio::error::get_system_category()};
}

}  // namespace

// Asio's own connect asks poll() once more after its wait has reported the
// socket writable; here the wait is the answer, and SO_ERROR its outcome.
asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 const asio::ip::tcp::endpoint& address) {
    asio::error_code ec;
    socket.open(address.protocol(), ec);
    if (!ec)
        socket.non_blocking(true, ec);
    if (ec)
        co_return ec;
    if (::connect(socket.native_handle(), address.data(), address.size()) == 0)
        co_return asio::error_code();
    // An interrupted non-blocking connect goes on in the background, as one
    // in progress does.
    if (errno != EINPROGRESS && errno != EINTR)
        co_return last_error();
    auto [waited] = co_await socket.async_wait(asio::socket_base::wait_write,
                                               asio::experimental::as_tuple(asio::use_awaitable));
    if (waited)
        co_return waited;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
        co_return last_error();
    co_return asio::error_code(failure, asio::error::get_system_category());
}

}  // namespace qorin::relay
