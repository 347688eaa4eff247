// Turning OpenSSL's failure state into the program's error values.
#pragma once

#include <openssl/ssl.h>

#include <source_location>
#include <string>
#include <string_view>

#include "qorinlib/error.hpp"
#include "tls/credential_failure.hpp"

namespace qorin::tls {

// The error of a failed operation on `ssl` whose SSL_get_error() was
// SSL_ERROR_SSL: "peer is incompatible: " and the reason when the ClientHello
// inspection refused the handshake, "received fatal alert: " and the alert's
// name when the peer sent a fatal alert, OpenSSL's own reason text otherwise.
// Kind InvalidData. Drains the calling thread's OpenSSL error queue.
qorinlib::Error session_error(const SSL* ssl);

// "received fatal alert: " and the alert's name, kind InvalidData.
qorinlib::Error received_fatal_alert(int description);

// The TLS library's general error with OpenSSL's own text for `reason`, one
// of its SSL_R_ codes: for a refusal the server makes as OpenSSL would.
qorinlib::Error library_reason_error(int reason);

// OpenSSL's error queue (drained) as one error; for start-up failures.
qorinlib::Error last_library_error(std::string_view fallback);

// The reason text of the oldest error in the calling thread's OpenSSL error
// queue, or `fallback` when the queue is empty. Drains the queue.
std::string take_library_error_text(std::string_view fallback);

// The TLS library's general error: it displays as `text`.
qorinlib::Error general_tls_error(std::string text);

// `message` with the TLS library's general error with `text`, whose detailed
// form is General("text").
CredentialFailure tls_credential_failure(
    std::string_view message, std::string_view text,
    std::source_location where = std::source_location::current());

}  // namespace qorin::tls
