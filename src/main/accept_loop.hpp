// The accept loop: one task per accepted client, for as long as the listener
// works. A listener that stops working ends the program with a fatal stop.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin {

// `config` is read afresh for each client: a reload may replace it between accepts.
asio::awaitable<void> accept_clients(asio::ip::tcp::acceptor& listener, Runtime& runtime,
                                     const std::shared_ptr<const tls::TlsServerConfig>& config,
                                     std::shared_ptr<const std::string> target);

}  // namespace qorin
