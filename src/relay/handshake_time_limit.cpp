#include "relay/handshake_time_limit.hpp"

// Only a test build sets this, to see the limit at work without a minute's wait.
#ifndef QORIN_HANDSHAKE_TIME_LIMIT_SECONDS
// Established terminators bound this phase between 30 and 300 seconds: a
// minute lets a client on a slow link finish while a silent one cannot hold
// its descriptor for long.
#define QORIN_HANDSHAKE_TIME_LIMIT_SECONDS 60
#endif

namespace qorin::relay {

const std::chrono::seconds handshake_time_limit{QORIN_HANDSHAKE_TIME_LIMIT_SECONDS};

}  // namespace qorin::relay
