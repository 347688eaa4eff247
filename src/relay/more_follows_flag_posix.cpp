/*
 * Backs the send flag with MSG_MORE.
 */
#include <sys/socket.h>

#include "relay/more_follows_flag.hpp"

namespace qorin::relay {

// The header's extern gives this const external linkage.
const int more_follows_flag = MSG_MORE;

}  // namespace qorin::relay
