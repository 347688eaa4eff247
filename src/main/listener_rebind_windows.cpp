#include "main/listener_rebind.hpp"

namespace qorin {

// Windows' bind already passes TIME_WAIT connections. SO_REUSEADDR there would
// let a second listener take the port, and SO_EXCLUSIVEADDRUSE is not wanted
// either, so nothing is set.
void allow_rebind_after_restart(asio::ip::tcp::acceptor&, std::error_code& ec) {
    ec.clear();
}

}  // namespace qorin
