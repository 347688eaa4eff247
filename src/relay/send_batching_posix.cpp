/*
 * Gives MSG_MORE, with which Linux holds a partial segment for more bytes.
 */
#include <sys/socket.h>

#include "relay/send_batching.hpp"

namespace qorin::relay {

int more_follows_flag() {
    return MSG_MORE;
}

}  // namespace qorin::relay
