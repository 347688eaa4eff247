/*
 * Sorts the errno value of a failed accept by how the accept loop should react: go on, pause or
 * stop.
 */
#include <cerrno>

#include "main/accept_failure.hpp"

namespace qorin {

AcceptFailure classify_accept_error(int os_code) {
    switch (os_code) {
        // accept(2) reports these for the pending connection, not the listener.
        case ECONNABORTED:
        case ECONNRESET:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case ETIMEDOUT:
        case EINTR:
            return AcceptFailure::PendingConnection;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFailure::Shortage;
        // Codes such as EBADF and EINVAL end up here, as does any code not listed, so an unknown
        // error stops accepting.
        default:
            return AcceptFailure::Listener;
    }
}

}  // namespace qorin
