#include "tls/library_records.hpp"

#include <openssl/err.h>

#include <string>

#include "qorinlib/logger.hpp"
#include "tls/alert_names.hpp"

namespace qorin::tls {

namespace {

std::string structured_alert(int level, int description) {
    return "Alert {\n    level: " + alert_level_name(level) +
           ",\n    description: " + alert_description_name(description) + ",\n}";
}

void log_sent_alert(int level, int description) {
    if (level != SSL3_AL_FATAL)
        return;
    // The alert for a Finished that does not verify is sent from inside
    // OpenSSL's check, with that check's reason on top of the error queue.
    const unsigned long cause = ERR_peek_last_error();
    const bool ssl_cause = ERR_GET_LIB(cause) == ERR_LIB_SSL;
    if (ssl_cause && ERR_GET_REASON(cause) == SSL_R_DIGEST_CHECK_FAILED) {
        QLOG_WARN("Finished wrong");
    }
    QLOG_WARN("Sending fatal alert {}", alert_description_name(description));
}

void log_received_alert(const SSL* ssl, int level, int description) {
    if (description == SSL_AD_CLOSE_NOTIFY)
        return;
    // A warning is ignored when it is user_canceled or when no version has
    // been agreed yet; under TLS 1.3 any other warning ends the connection.
    const bool ignored = level == SSL3_AL_WARNING && (description == SSL_AD_USER_CANCELLED ||
                                                      SSL_version(ssl) != TLS1_3_VERSION);
    if (ignored) {
        QLOG_WARN("TLS alert warning received: {}", structured_alert(level, description));
    } else {
        QLOG_ERROR("TLS alert received: {}", structured_alert(level, description));
    }
}

void on_library_event(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_ALERT) == 0)
        return;
    const int level = value >> 8;
    const int description = value & 0xFF;
    if ((where & SSL_CB_WRITE) != 0) {
        log_sent_alert(level, description);
    } else if ((where & SSL_CB_READ) != 0) {
        log_received_alert(ssl, level, description);
    }
}

}  // namespace

void log_library_records(SSL_CTX* context) {
    SSL_CTX_set_info_callback(context, on_library_event);
}

}  // namespace qorin::tls
