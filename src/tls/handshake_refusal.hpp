// The reason a handshake was refused, kept on the session until the caller
// asks for the handshake's error.
#pragma once

#include <openssl/ssl.h>

#include <string_view>

namespace qorin::tls {

// `reason` must have static storage duration: only the pointer is kept.
void record_refusal(SSL* ssl, const std::string_view* reason);

// The recorded reason, or nullptr when the handshake was not refused.
const std::string_view* recorded_refusal(const SSL* ssl);

}  // namespace qorin::tls
