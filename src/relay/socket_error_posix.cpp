/*
 * Works on errno, which each thread has to itself.
 */
#include <cerrno>

#include "relay/socket_error.hpp"

namespace qorin::relay {

void clear_socket_error() {
    errno = 0;
}

int last_socket_error() {
    return errno;
}

}  // namespace qorin::relay
