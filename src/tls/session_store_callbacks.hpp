// The OpenSSL side of stateful TLS 1.3 tickets: the server session-cache
// callbacks, routed into a SessionStore that the context owns.
#pragma once

#include <openssl/ssl.h>

#include "tls/session_store.hpp"

namespace qorin::tls {

// Gives `context` its own SessionStore, released with the context, and routes
// OpenSSL's server session cache through it.
void keep_sessions_in_store(SSL_CTX* context);

// The store of a context set up by keep_sessions_in_store, or nullptr.
SessionStore* session_store_of(const SSL_CTX* context);

}  // namespace qorin::tls
