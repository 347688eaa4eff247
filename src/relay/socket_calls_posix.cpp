#include <sys/socket.h>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "relay/socket_calls.hpp"

namespace qorin::relay {

namespace {

asio::error_code last_error() {
    return {errno, asio::error::get_system_category()};
}

void set_no_delay(asio::ip::tcp::socket& socket) {
    // Best effort: a socket that refuses keeps the default.
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

}  // namespace

asio::error_code prepare_connection_socket(asio::ip::tcp::socket& socket, SocketOrigin origin) {
    // Every call below asks not to block (MSG_DONTWAIT), whatever mode the
    // socket is in (Asio switches it for its own waits when it first needs
    // to). An accepted socket inherits TCP_NODELAY from the listener.
    if (origin == SocketOrigin::Connected)
        set_no_delay(socket);
    return {};
}

std::size_t receive_now(asio::ip::tcp::socket& socket, std::span<std::byte> into,
                        asio::error_code& ec) {
    ec.clear();
    if (into.empty())
        return 0;
    for (;;) {
        const ssize_t count =
            ::recv(socket.native_handle(), into.data(), into.size(), MSG_DONTWAIT);
        if (count > 0)
            return static_cast<std::size_t>(count);
        if (count == 0) {
            ec = asio::error::eof;
            return 0;
        }
        if (errno == EINTR)
            continue;
        ec = errno == EAGAIN || errno == EWOULDBLOCK ? asio::error::would_block : last_error();
        return 0;
    }
}

std::size_t send_now(asio::ip::tcp::socket& socket, std::span<const std::byte> bytes,
                     bool more_follows, asio::error_code& ec) {
    ec.clear();
    if (bytes.empty())
        return 0;
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (more_follows ? MSG_MORE : 0);
    for (;;) {
        const ssize_t count = ::send(socket.native_handle(), bytes.data(), bytes.size(), flags);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno == EINTR)
            continue;
        ec = errno == EAGAIN || errno == EWOULDBLOCK ? asio::error::would_block : last_error();
        return 0;
    }
}

void push_held_sends(asio::ip::tcp::socket& socket) {
    // Linux sends what MSG_MORE held whenever TCP_NODELAY is set, even when
    // it already was. A failure leaves a socket whose next call reports it.
    set_no_delay(socket);
}

// Asio's own connect asks poll() once more after its wait has reported the
// socket writable; here the wait is the answer, and SO_ERROR its outcome.
asio::awaitable<asio::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                 const asio::ip::tcp::endpoint& address) {
    const int fd = socket.native_handle();
    if (::connect(fd, address.data(), address.size()) == 0)
        co_return asio::error_code();
    // An interrupted non-blocking connect goes on in the background, as one
    // in progress does.
    if (errno != EINPROGRESS && errno != EINTR)
        co_return last_error();
    // A target on this host has usually answered within the call itself:
    // asking again costs one call, against a wait and the loop's trip for it,
    // and where the target is further away, its round trip dwarfs the call.
    // Linux reports the outcome of a connect in progress: done (0), refused
    // and the like, or EALREADY while it goes on.
    if (::connect(fd, address.data(), address.size()) == 0 || errno == EISCONN)
        co_return asio::error_code();
    if (errno != EALREADY && errno != EINPROGRESS && errno != EINTR)
        co_return last_error();
    auto [waited] = co_await socket.async_wait(asio::socket_base::wait_write,
                                               asio::experimental::as_tuple(asio::use_awaitable));
    if (waited)
        co_return waited;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
        co_return last_error();
    co_return asio::error_code(failure, asio::error::get_system_category());
}

}  // namespace qorin::relay
