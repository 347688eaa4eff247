/*
 * Turns what OpenSSL left in the calling thread's error queue, or a refusal recorded for a
 * connection, into InvalidData errors. session_error looks for the recorded refusal first, then
 * for a received alert, then takes the queue's oldest reason text. Each of these paths leaves the
 * queue empty, so a stale entry is not taken for the cause of a later failure.
 */
#include "tls/tls_error.hpp"

#include <openssl/err.h>

#include "tls/alert_names.hpp"
#include "tls/handshake_refusal.hpp"

namespace qorin::tls {

namespace {

std::string general_diagnostic(std::string_view text) {
    return "General(" + qorinlib::quote_debug(text) + ")";
}

// OpenSSL files a received alert under the reason SSL_AD_REASON_OFFSET plus
// the alert's description.
std::optional<int> received_alert_of(unsigned long code) {
    const int reason = ERR_GET_REASON(code);
    // Reason numbers are unique only within one library, so the library is checked too. With the
    // offset at 1000, reason 1040 gives alert 40.
    if (ERR_GET_LIB(code) != ERR_LIB_SSL || reason < SSL_AD_REASON_OFFSET ||
        reason > SSL_AD_REASON_OFFSET + 255) {
        return std::nullopt;
    }
    return reason - SSL_AD_REASON_OFFSET;
}

}  // namespace

std::string take_library_error_text(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(fallback);
    // Null when OpenSSL has no text for the code; the whole packed code then stands in, in
    // decimal.
    if (const char* reason = ERR_reason_error_string(code))
        return reason;
    return "error:" + std::to_string(code);
}

qorinlib::Error general_tls_error(std::string text) {
    // Built first, because the call below moves from text.
    std::string diagnostic = general_diagnostic(text);
    return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData, std::move(text),
                                   std::move(diagnostic));
}

qorinlib::Error library_reason_error(int reason) {
    const char* text = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason));
    return general_tls_error(text != nullptr ? text : "error:" + std::to_string(reason));
}

qorinlib::Error last_library_error(std::string_view fallback) {
    return general_tls_error(take_library_error_text(fallback));
}

qorinlib::Error received_fatal_alert(int description) {
    return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData,
                                   "received fatal alert: " + alert_description_name(description));
}

qorinlib::Error session_error(const SSL* ssl) {
    if (const std::string_view* reason = recorded_refusal(ssl)) {
        ERR_clear_error();
        return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData,
                                       "peer is incompatible: " + std::string(*reason));
    }
    // Only a peek: a code that is no alert must stay queued for the last return.
    if (auto alert = received_alert_of(ERR_peek_error())) {
        ERR_clear_error();
        return received_fatal_alert(*alert);
    }
    return general_tls_error(take_library_error_text("TLS failure"));
}

CredentialFailure tls_credential_failure(std::string_view message, std::string_view text,
                                         std::source_location where) {
    return {std::string(message) + ": " + general_diagnostic(text), where};
}

}  // namespace qorin::tls
