#include "relay/connection_task.hpp"

#include "qorinlib/logger.hpp"
#include "relay/client_handshake.hpp"
#include "relay/relay.hpp"
#include "relay/target_stream.hpp"

namespace qorin::relay {

namespace {

// Owns the client's two streams for the relay's whole run. Both sockets are
// closed before a failure is logged, so the log line marks the end.
asio::awaitable<void> run_connection_task(ClientStream client, TargetStream target) {
    const qorinlib::Result<void> outcome = co_await relay(client, target);
    client.close();
    target.close();
    if (!outcome)
        QLOG_ERROR("{}", outcome.error().display());
}

// Resolved again for every client: a target that moved is found anew.
asio::awaitable<qorinlib::Result<TargetStream>> open_target(const std::string& text,
                                                            BlockingPool& blocking_pool,
                                                            asio::any_io_executor executor) {
    auto addresses = co_await net::resolve_endpoint(text, blocking_pool);
    if (!addresses)
        co_return addresses.error();
    co_return co_await connect_target(*addresses, std::move(executor));
}

}  // namespace

asio::awaitable<void> establish_connection(asio::ip::tcp::socket client,
                                           std::shared_ptr<const tls::TlsServerConfig> config,
                                           std::shared_ptr<const std::string> target,
                                           BlockingPool& blocking_pool) {
    auto executor = client.get_executor();
    auto handshake = co_await accept_tls_client(std::move(client), *config);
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
    // The task continues in this same coroutine, on the client's worker loop.
    co_await run_connection_task(std::move(client_stream), std::move(connected).value());
}

}  // namespace qorin::relay
