// The OpenSSL side of stateful TLS 1.3 tickets: the server session-cache
// callbacks, routed into a SessionStore that the context owns.
#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "tls/session_store.hpp"

namespace qorin::tls {

// Routes OpenSSL's server session cache of `context` through `store`, which
// the context holds a reference to until it is released. Contexts that share
// one store honour each other's tickets.
void keep_sessions_in_store(SSL_CTX* context, std::shared_ptr<SessionStore> store);

// The store of a context set up by keep_sessions_in_store, or nullptr.
SessionStore* session_store_of(const SSL_CTX* context);
std::shared_ptr<SessionStore> shared_session_store_of(const SSL_CTX* context);

}  // namespace qorin::tls
