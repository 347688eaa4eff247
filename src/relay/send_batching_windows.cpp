#include "relay/send_batching.hpp"

namespace qorin::relay {

// Winsock has no such flag: every write is sent as it comes.
int more_follows_flag() {
    return 0;
}

}  // namespace qorin::relay
