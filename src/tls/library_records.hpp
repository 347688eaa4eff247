// The TLS library's own log records: alerts sent and received, and the
// causes of failures that OpenSSL makes visible.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <optional>

namespace qorin::tls {

// Logs through the program's logger for every session made from `context`.
void log_library_records(SSL_CTX* context);

// The lines for an alert from the client (none for close_notify). A warning
// is only logged, as ignored, when it is user_canceled or no version has been
// negotiated yet.
void log_received_alert(int level, int description, bool version_negotiated);

// A client may send warning alerts without end once its handshake is done:
// OpenSSL refuses the fifth in a row only (and reads past user_canceled even
// at the fatal level), and any record of data starts its count again. Their
// lines are therefore bounded per connection, by the count that refuses them
// before the ClientHello: of all the alerts that a connection survives,
// before, during and after its handshake, the first five are logged and later
// ones are not (they are still ignored, or refused, as before). The session
// carries the count, starting from the `already_logged` warnings that came
// before it existed.
constexpr int logged_warning_alerts = 5;
void count_logged_warning_alerts(SSL* ssl, int already_logged);

// The line for a fatal alert the server sends.
void log_sent_fatal_alert(int description);

// What the client sent last while a handshake runs, so that a record or
// message that OpenSSL did not expect can be named: OpenSSL refuses it before
// reporting its type anywhere.
struct HandshakeTrace {
    int record_type = -1;  // of the last record read (its inner type once encrypted)
    std::size_t records = 0;
    // The type of the message being read, while it is known: the first
    // message's type comes from the server's own look at the stream's start.
    std::optional<int> message_type;
};

// Notes every record `ssl` reads in `trace` until called with nullptr.
void trace_handshake(SSL* ssl, HandshakeTrace* trace);

}  // namespace qorin::tls
