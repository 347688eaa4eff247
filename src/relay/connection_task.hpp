// One client's life: TLS handshake, target connect, then the relay until the end.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <exception>
#include <memory>
#include <string>

#include "runtime/blocking_pool.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin::relay {

// Logs what one client's task threw, then the task is over: a fatal stop was
// already reported on standard error and ends that client alone. Nothing
// escapes, not even a failure of the log line itself. Nothing for null.
void report_task_failure(const std::exception_ptr& thrown) noexcept;

// Runs as the client's own detached task on its socket's executor (one worker loop):
// handshake, target connect, then the relay. Logs its own failures; never
// reports to the caller.
asio::awaitable<void> establish_connection(asio::ip::tcp::socket client,
                                           std::shared_ptr<const tls::TlsServerConfig> config,
                                           std::shared_ptr<const std::string> target,
                                           BlockingPool& blocking_pool);

}  // namespace qorin::relay
