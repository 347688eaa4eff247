// How long a client may take from its accept to a complete TLS handshake.
#pragma once

#include <chrono>

namespace qorin::relay {

// A client that connects and never finishes its handshake would otherwise
// hold a descriptor and memory for good, and enough of them would shut every
// other client out. Only the handshake is bounded: an established relay and
// the target connect keep no limit of the server's own.
//
// Defined apart from the code that uses it, so that a test build can link a
// shorter limit while the released program keeps this one.
extern const std::chrono::seconds handshake_time_limit;

}  // namespace qorin::relay
