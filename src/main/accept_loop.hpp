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

// Each client gets the configuration of the worker it goes to, read afresh
// from `configs`: a reload may replace them between accepts.
asio::awaitable<void> accept_clients(asio::ip::tcp::acceptor& listener, Runtime& runtime,
                                     const tls::WorkerTlsConfigs& configs,
                                     std::shared_ptr<const std::string> target);

}  // namespace qorin
