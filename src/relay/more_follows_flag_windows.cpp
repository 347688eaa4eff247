#include "relay/more_follows_flag.hpp"

namespace qorin::relay {

// Winsock has no such flag: every write is sent as it comes.
const int more_follows_flag = 0;

}  // namespace qorin::relay
