// Both directions between one client and the target, until both have passed
// their end on or one has failed.
#pragma once

#include <asio/awaitable.hpp>

#include "qorinlib/error.hpp"
#include "relay/client_stream.hpp"
#include "relay/target_stream.hpp"

namespace qorin::relay {

// Success when both directions ended with a half-close; otherwise the first
// error, with the other direction abandoned where it stood (no flush, no
// half-close). Runs both directions on the caller's executor, which must be
// the connection's worker loop.
asio::awaitable<qorinlib::Result<void>> relay(ClientStream& client, TargetStream& target);

}  // namespace qorin::relay
