/*
 * Resolves the listen text to addresses and binds the first one that works. Resolving takes the
 * blocking pool; the socket calls run directly in the coroutine, on whose executor the listener is
 * created.
 */
#include "main/listener.hpp"

#include <asio/this_coro.hpp>
#include <optional>

#include "main/listener_socket.hpp"
#include "net/endpoint.hpp"

namespace qorin {

using asio::ip::tcp;
using qorinlib::Error;
using qorinlib::Result;

namespace {

// The options must be set between open and bind to apply to this bind and to accepted sockets. On
// an early return the acceptor's destructor closes the socket.
Result<tcp::acceptor> try_bind(const asio::any_io_executor& executor, const tcp::endpoint& at) {
    tcp::acceptor acceptor(executor);
    std::error_code ec;
    acceptor.open(at.protocol(), ec);
    if (ec)
        return Error::from(ec);
    allow_rebind_after_restart(acceptor, ec);
    if (ec)
        return Error::from(ec);
    pass_no_delay_to_accepted(acceptor);
    acceptor.bind(at, ec);
    if (ec)
        return Error::from(ec);
    acceptor.listen(listen_backlog, ec);
    if (ec)
        return Error::from(ec);
    return acceptor;
}

}  // namespace

asio::awaitable<Result<tcp::acceptor>> bind_listener(std::string text, BlockingPool& pool) {
    auto addresses = co_await net::resolve_endpoint(std::move(text), pool);
    if (!addresses)
        co_return addresses.error();
    const auto executor = co_await asio::this_coro::executor;
    std::optional<Error> last_error;
    for (const auto& address : *addresses) {
        auto bound = try_bind(executor, address);
        if (bound)
            co_return std::move(bound).value();
        last_error = bound.error();
    }
    // No stored error means that the address list was empty.
    co_return last_error ? *last_error : net::no_addresses_error();
}

}  // namespace qorin
