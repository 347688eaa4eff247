#include <asio/socket_base.hpp>
#include <cerrno>

#include "main/listener_socket.hpp"

namespace qorin {

// SO_REUSEADDR on Linux lets a bind pass TIME_WAIT connections of the port and
// still refuses a port that another socket is listening on.
void allow_rebind_after_restart(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
}

void pass_no_delay_to_accepted(asio::ip::tcp::acceptor& acceptor) {
    // A socket that refuses leaves its clients' sockets with the default; the
    // relay still works, only small writes may wait.
    asio::error_code ignored;
    acceptor.set_option(asio::ip::tcp::no_delay(true), ignored);
}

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
        default:
            return AcceptFailure::Listener;
    }
}

}  // namespace qorin
