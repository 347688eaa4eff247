// One client's life: TLS handshake, target connect, then the relay until the end.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "relay/task_failure.hpp"
#include "runtime/blocking_pool.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin::relay {

// Runs as the client's own detached task on its socket's executor (one worker loop):
// handshake, target connect, then the relay. Logs its own failures; never
// reports to the caller.
asio::awaitable<void> establish_connection(asio::ip::tcp::socket client,
                                           std::shared_ptr<const tls::TlsServerConfig> config,
                                           std::shared_ptr<const std::string> target,
                                           BlockingPool& blocking_pool);

}  // namespace qorin::relay
