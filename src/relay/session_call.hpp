// Why an OpenSSL call on the client's non-blocking socket did not complete,
// read at once after the call, before anything else can touch the error queue.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <system_error>

#include "qorinlib/error.hpp"
#include "relay/connection_socket.hpp"

namespace qorin::relay {

enum class SessionStall {
    WantRead,     // the socket has nothing to read yet
    WantWrite,    // the socket takes no more bytes yet
    CloseNotify,  // the client's close_notify was read
    TcpEnd,       // the client's TCP stream ended without close_notify
    Failed,       // a socket or protocol failure, in `error`
};

struct SessionOutcome {
    SessionStall stall;
    std::optional<qorinlib::Error> error;
    // The socket's failure during the call. OpenSSL reports a failed socket
    // write as CloseNotify once the client's close_notify has arrived; this
    // tells them apart.
    std::error_code socket_error;
};

// Call right before each SSL_* call on a session over `socket`.
void prepare_session_call(ConnectionSocket& socket);

// The outcome of an SSL_* call on `ssl` over `socket` that returned `rc`
// without success. A protocol failure first gives OpenSSL one chance to send
// the alert it queued for that failure; socket failures come back as OS errors.
SessionOutcome session_outcome(SSL* ssl, int rc, const ConnectionSocket& socket);

}  // namespace qorin::relay
