// The operator's request to read the certificate and key again (SIGHUP, as
// `systemctl reload` sends it).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>

namespace qorin {

class ReloadSignal {
  public:
    // Takes the signal over at once: from here on it no longer ends the process.
    explicit ReloadSignal(const asio::any_io_executor& executor);

    // Completes at the next request; false once waiting was cancelled.
    asio::awaitable<bool> next_request();

  private:
    asio::signal_set signals_;
};

}  // namespace qorin
