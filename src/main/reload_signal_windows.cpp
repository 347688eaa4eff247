#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "main/reload_signal.hpp"

namespace qorin {

// Windows has no SIGHUP: a console program is asked for nothing but its end,
// so no reload request ever arrives and the wait lasts until it is cancelled.
ReloadSignal::ReloadSignal(const asio::any_io_executor& executor) : signals_(executor) {}

asio::awaitable<bool> ReloadSignal::next_request() {
    auto [ec, signal] =
        co_await signals_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return !ec;
}

}  // namespace qorin
