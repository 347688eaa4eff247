#include <winsock2.h>

#include "main/listener_socket.hpp"

namespace qorin {

// Windows' bind already passes TIME_WAIT connections. SO_REUSEADDR there would
// let a second listener take the port, and SO_EXCLUSIVEADDRUSE is not wanted
// either, so nothing is set.
void allow_rebind_after_restart(asio::ip::tcp::acceptor&, std::error_code& ec) {
    ec.clear();
}

// Each accepted socket sets it for itself (see the relay's socket calls).
void pass_no_delay_to_accepted(asio::ip::tcp::acceptor&) {}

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
