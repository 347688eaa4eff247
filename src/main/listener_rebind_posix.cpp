#include <asio/socket_base.hpp>

#include "main/listener_rebind.hpp"

namespace qorin {

// SO_REUSEADDR on Linux lets a bind pass TIME_WAIT connections of the port and
// still refuses a port that another socket is listening on.
void allow_rebind_after_restart(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
}

}  // namespace qorin
