// The TLS library's own log records: alerts sent and received, and the
// causes of failures that OpenSSL makes visible.
#pragma once

#include <openssl/ssl.h>

namespace qorin::tls {

// Logs through the program's logger for every session made from `context`.
void log_library_records(SSL_CTX* context);

}  // namespace qorin::tls
