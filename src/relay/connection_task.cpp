#include "relay/connection_task.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <variant>

#include "qorinlib/logger.hpp"
#include "relay/client_handshake.hpp"
#include "relay/handshake_time_limit.hpp"
#include "relay/relay.hpp"
#include "relay/target_stream.hpp"

namespace qorin::relay {

namespace {

// Resolved again for every client: a target that moved is found anew.
asio::awaitable<qorinlib::Result<TargetStream>> open_target(const std::string& text,
                                                            BlockingPool& blocking_pool,
                                                            asio::any_io_executor executor) {
    auto addresses = co_await net::resolve_endpoint(text, blocking_pool);
    if (!addresses)
        co_return addresses.error();
    co_return co_await connect_target(*addresses, std::move(executor));
}

// Completes at `deadline`; awaited beside the handshake, whichever ends first
// cancels the other.
asio::awaitable<void> watchdog(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

// Racing the handshake against the watchdog lets g++ 12 inline Asio's frame
// allocation far enough to pair the frame's own operator delete with the
// global operator new that the frame's operator new calls: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> establish_connection(asio::ip::tcp::socket client,
                                           std::shared_ptr<const tls::TlsServerConfig> config,
                                           std::shared_ptr<const std::string> target,
                                           BlockingPool& blocking_pool) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = client.get_executor();
    const auto deadline = std::chrono::steady_clock::now() + handshake_time_limit;
    // When the watchdog wins, the cancelled handshake closes the socket before
    // it returns, so nothing more reaches the client and the line marks the end.
    auto raced = co_await (accept_tls_client(std::move(client), *config) || watchdog(deadline));
    if (raced.index() == 1) {
        QLOG_ERROR("Accept error: tls handshake timeout");
        co_return;
    }
    auto handshake = std::get<0>(std::move(raced));
    if (!handshake) {
        QLOG_ERROR("Accept error: {}", handshake.error().display());
        co_return;
    }
    ClientStream client_stream = std::move(handshake).value();

    auto connected = co_await open_target(*target, blocking_pool, executor);
    if (!connected) {
        QLOG_ERROR("Connect {}, error: {}", *target, connected.error().display());
        // Dropped without close_notify: the client sees the TCP stream end.
        co_return;
    }
    // The relay goes on without this coroutine's frame, on the client's worker loop.
    start_relay(std::move(client_stream), std::move(connected).value());
}
#pragma GCC diagnostic pop

}  // namespace qorin::relay
