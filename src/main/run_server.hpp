// The main task: logging, command line, credentials, TLS configuration, bind,
// then the accept loop until accepting fails.
#pragma once

#include <asio/awaitable.hpp>
#include <span>

#include "runtime/runtime.hpp"
#include "tls/worker_library_contexts.hpp"

namespace qorin {

// `libraries` holds one library context per worker of `runtime`.
asio::awaitable<void> run_server(Runtime& runtime, const tls::WorkerLibraryContexts& libraries,
                                 std::span<char* const> argv);

}  // namespace qorin
