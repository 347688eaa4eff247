// The server side of the TLS handshake on an accepted client socket.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "qorinlib/error.hpp"
#include "relay/client_stream.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin::relay {

// The client's stream once the handshake is complete and everything the
// session had to send has reached the socket; it takes `socket` then, and
// closes it on any failure. Fails with "tls handshake eof"
// or "tls handshake alert" (kind UnexpectedEof) when the client's TCP stream
// ends or it sends close_notify first, with the TLS error for protocol
// failures, and with the socket's error otherwise.
asio::awaitable<qorinlib::Result<ClientStream>> accept_tls_client(
    std::unique_ptr<ConnectionSocket>& socket, const tls::TlsServerConfig& config);

}  // namespace qorin::relay
