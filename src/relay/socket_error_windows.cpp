// OpenSSL's socket I/O on Windows leaves its failures in WSAGetLastError, not errno.
#include <winsock2.h>

#include "relay/socket_error.hpp"

namespace qorin::relay {

void clear_socket_error() {
    ::WSASetLastError(0);
}

int last_socket_error() {
    return ::WSAGetLastError();
}

}  // namespace qorin::relay
