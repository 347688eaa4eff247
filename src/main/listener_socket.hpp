// Where the listening socket meets the operating system: binding again at once
// after a restart, options its clients' sockets inherit, and what a failed
// accept says about the listener.
#pragma once

#include <asio/ip/tcp.hpp>
#include <system_error>

namespace qorin {

// A restarted server must bind at once while connections of its last run
// linger in TIME_WAIT; a second live listener on the port is still refused.
void allow_rebind_after_restart(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

// Sets TCP_NODELAY where accepted sockets inherit it from the listener, so
// that no accepted socket needs a call of its own for it. Best effort.
void pass_no_delay_to_accepted(asio::ip::tcp::acceptor& acceptor);

enum class AcceptFailure {
    PendingConnection,  // concerns one pending client only: go on at once
    Shortage,           // momentary lack of descriptors, buffers or memory: pause, go on
    Listener,           // the listener itself is unusable: stop accepting
};

// What a failed accept says about the listener, by the system's error code.
AcceptFailure classify_accept_error(int os_code);

}  // namespace qorin
