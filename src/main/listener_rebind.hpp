// A restarted server must bind at once while connections of its last run
// linger in TIME_WAIT; a second live listener on the port is still refused.
#pragma once

#include <asio/ip/tcp.hpp>
#include <system_error>

namespace qorin {

void allow_rebind_after_restart(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

}  // namespace qorin
