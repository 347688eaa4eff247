// Where the process meets its operating system: the command-line arguments as
// the system holds them, the process-wide settings made before anything else,
// and the operator's request to read the certificate and key again.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <span>
#include <string>
#include <vector>

namespace qorin {

// The arguments, the first being the path the program was started by. Each is
// UTF-8 where the system's text is valid; text that is not (bytes on POSIX,
// unpaired UTF-16 surrogates on Windows) stays recognisably invalid UTF-8, so
// the parser can refuse it.
std::vector<std::string> process_arguments(std::span<char* const> argv);

// Lets a write to a peer that went away fail on that one connection instead of
// ending the process, and raises the open-file limit so that the number of
// clients is not capped by a low default.
void prepare_process();

// The request to reload (SIGHUP, as `systemctl reload` sends it).
class ReloadSignal {
  public:
    // Takes the signal over at once: from here on it no longer ends the process.
    explicit ReloadSignal(const asio::any_io_executor& executor);

    // Completes at the next request; false once waiting was cancelled.
    asio::awaitable<bool> next_request() {
        auto [ec, signal] =
            co_await signals_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

  private:
    asio::signal_set signals_;
};

}  // namespace qorin
