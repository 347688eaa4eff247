#include "relay/connection_task.hpp"

#include <asio/use_awaitable.hpp>

#include "qorinlib/logger.hpp"
#include "relay/client_handshake.hpp"
#include "relay/handshake_deadline.hpp"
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

}  // namespace

asio::awaitable<void> establish_connection(asio::ip::tcp::socket client,
                                           std::shared_ptr<const tls::TlsServerConfig> config,
                                           std::shared_ptr<const std::string> target,
                                           BlockingPool& blocking_pool) {
    auto executor = client.get_executor();
    std::error_code adopted;
    std::unique_ptr<ConnectionSocket> socket =
        ConnectionSocket::adopt(std::move(client), SocketOrigin::Accepted, adopted);
    if (!socket) {
        QLOG_ERROR("Accept error: {}", qorinlib::Error::from(adopted).display());
        co_return;
    }
    HandshakeDeadline deadline(*socket, handshake_time_limit);
    auto handshake = co_await accept_tls_client(socket, *config);
    // Past the limit the handshake failed where it stood (and closed its
    // socket), or completed at that very instant: either way the client is
    // dropped before the line, so the line marks the end.
    if (deadline.end()) {
        if (handshake)
            handshake->socket().close();
        QLOG_ERROR("Accept error: tls handshake timeout");
        co_return;
    }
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

}  // namespace qorin::relay
