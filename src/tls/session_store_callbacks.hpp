// The OpenSSL side of stateful TLS 1.3 tickets: the server session-cache
// callbacks, routed into a SessionStore.
#pragma once

#include <openssl/ssl.h>

#include "tls/session_store.hpp"

namespace qorin::tls {

// Routes OpenSSL's server session cache of `context` through `store`, which
// must outlive every handshake of the context (the configuration that owns
// the context holds it). Contexts that share one store honour each other's
// tickets, whatever library context each belongs to.
void keep_sessions_in_store(SSL_CTX* context, SessionStore& store);

// The store of a context set up by keep_sessions_in_store, or nullptr.
SessionStore* session_store_of(const SSL_CTX* context);

}  // namespace qorin::tls
