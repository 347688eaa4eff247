// Why an OpenSSL call on a non-blocking socket did not complete, read at once
// after the call, before anything else can touch errno or the error queue.
#pragma once

#include <openssl/ssl.h>

#include <optional>

#include "qorinlib/error.hpp"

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
    // errno after the call. OpenSSL reports a failed socket write as
    // CloseNotify once the client's close_notify has arrived; this tells them apart.
    int os_error = 0;
};

// Call right before each SSL_* call.
void prepare_session_call();

// The outcome of an SSL_* call on `ssl` that returned `rc` without success.
// A protocol failure first gives OpenSSL one chance to send the alert it
// queued for that failure; socket failures come back as OS errors.
SessionOutcome session_outcome(SSL* ssl, int rc);

}  // namespace qorin::relay
