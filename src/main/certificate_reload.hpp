// Putting renewed credentials into service without a restart: on each reload
// request the certificate and key files are read again and a new TLS
// configuration serves every client accepted afterwards.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "main/command_line.hpp"
#include "main/process_platform.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin {

// Replaces `config` after each successful reload; a failed one leaves it as it
// is. Runs on the accept loop's thread, which reads `config` between accepts.
// Connections keep the configuration they started with, and the ticket store
// carries over to the new one.
asio::awaitable<void> reload_on_request(ReloadSignal& requests, const ServerOptions& options,
                                        std::shared_ptr<const tls::TlsServerConfig>& config);

}  // namespace qorin
