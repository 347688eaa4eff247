// Both directions between one client and the target, until both have passed
// their end on or one has failed.
#pragma once

#include "relay/client_stream.hpp"
#include "relay/target_stream.hpp"

namespace qorin::relay {

// Starts both directions on the client socket's executor, which must be the
// connection's worker loop, and returns at once. Once both have passed their
// end on with a half-close, or the first has failed (the other is then
// abandoned where it stands: no flush, no half-close), both sockets are
// closed and then the failure, if any, is logged: the line marks the end.
void start_relay(ClientStream client, TargetStream target);

}  // namespace qorin::relay
