// The main task: logging, command line, credentials, TLS configuration, bind,
// then the accept loop until accepting fails.
#pragma once

#include <asio/awaitable.hpp>
#include <span>

#include "runtime/runtime.hpp"

namespace qorin {

asio::awaitable<void> run_server(Runtime& runtime, std::span<char* const> argv);

}  // namespace qorin
