// Putting renewed credentials into service without a restart: on each reload
// request the certificate and key files are read again and a new TLS
// configuration serves every client accepted afterwards.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "main/command_line.hpp"
#include "main/process_platform.hpp"
#include "tls/tls_server_config.hpp"
#include "tls/worker_library_contexts.hpp"

namespace qorin {

// Replaces every worker's configuration in `configs` after each successful
// reload, each in that worker's context of `libraries`; a failed one leaves
// them as they are. Runs on the accept loop's thread, which reads `configs`
// between accepts. Connections keep the configuration they started with, and
// the ticket store carries over to the new ones.
asio::awaitable<void> reload_on_request(ReloadSignal& requests, const ServerOptions& options,
                                        const tls::WorkerLibraryContexts& libraries,
                                        tls::WorkerTlsConfigs& configs);

}  // namespace qorin
