// Turning OpenSSL's failure state into the program's error values.
#pragma once

#include <openssl/ssl.h>

#include "qorinlib/error.hpp"

namespace qorin::tls {

// The error of a failed operation on `ssl` whose SSL_get_error() was
// SSL_ERROR_SSL: the refusal reason recorded during the handshake, the fatal
// alert received from the peer, or OpenSSL's own reason text. Kind InvalidData.
qorinlib::Error session_error(const SSL* ssl);

// OpenSSL's error queue (drained) as one error; for start-up failures.
qorinlib::Error last_library_error(std::string_view fallback);

}  // namespace qorin::tls
