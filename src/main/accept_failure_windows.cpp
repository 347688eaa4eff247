#include <winsock2.h>

#include "main/accept_failure.hpp"

namespace qorin {

AcceptFailure classify_accept_error(int os_code) {
    switch (os_code) {
        // Winsock's accept reports these for the pending connection, not the listener.
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETDOWN:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAETIMEDOUT:
        case WSAEINTR:
            return AcceptFailure::PendingConnection;
        case WSAEMFILE:
        case WSAENOBUFS:
        case ERROR_NOT_ENOUGH_MEMORY:
            return AcceptFailure::Shortage;
        default:
            return AcceptFailure::Listener;
    }
}

}  // namespace qorin
