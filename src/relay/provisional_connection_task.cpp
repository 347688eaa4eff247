// Provisional: closes the client at once. Replaced by the real connection task.
#include "relay/connection_task.hpp"

namespace qorin::relay {

asio::awaitable<void> establish_connection(asio::ip::tcp::socket client,
                                           std::shared_ptr<const tls::TlsServerConfig>,
                                           std::shared_ptr<const std::string>,
                                           net::BlockingPool&) {
    client.close();
    co_return;
}

}  // namespace qorin::relay
