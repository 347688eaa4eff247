/*
 * Turns SIGHUP into something a coroutine can await: the signal set registers for it on
 * construction, and a wait that ends with an error, such as cancellation, yields false.
 */
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>

#include "main/reload_signal.hpp"

namespace qorin {

ReloadSignal::ReloadSignal(const asio::any_io_executor& executor) : signals_(executor, SIGHUP) {}

asio::awaitable<bool> ReloadSignal::next_request() {
    auto [ec, signal] =
        co_await signals_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return !ec;
}

}  // namespace qorin
