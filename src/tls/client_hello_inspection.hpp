// Inspecting every ClientHello: refusing what the server does not accept, and
// otherwise pinning the connection's key-exchange group, signature scheme and
// ticket count so that OpenSSL negotiates the server's choices.
#pragma once

#include <openssl/ssl.h>

#include "tls/server_signing_key.hpp"

namespace qorin::tls {

void inspect_client_hellos(SSL_CTX* context, SigningKeyType key_type);

}  // namespace qorin::tls
