#include "tls/library_records.hpp"

#include <openssl/err.h>

#include <cstdint>
#include <string>

#include "qorinlib/logger.hpp"
#include "tls/alert_names.hpp"
#include "tls/callback_boundary.hpp"
#include "tls/ex_data_slot.hpp"
#include "tls/record_names.hpp"

namespace qorin::tls {

namespace {

std::string structured_alert(int level, int description) {
    return "Alert {\n    level: " + alert_level_name(level) +
           ",\n    description: " + alert_description_name(description) + ",\n}";
}

int trace_index() {
    static const int index = new_ex_data_slot(CRYPTO_EX_INDEX_SSL);
    return index;
}

HandshakeTrace* trace_of(const SSL* ssl) {
    return static_cast<HandshakeTrace*>(SSL_get_ex_data(ssl, trace_index()));
}

void on_record(int write_p, int, int content_type, const void* buf, std::size_t length, SSL* ssl,
               void*) {
    HandshakeTrace* trace = trace_of(ssl);
    if (write_p != 0 || trace == nullptr || length == 0)
        return;
    const int first_byte = static_cast<const unsigned char*>(buf)[0];
    switch (content_type) {
        case SSL3_RT_HEADER:
            trace->record_type = first_byte;
            // Only the first record's first message is known beforehand.
            if (++trace->records > 1)
                trace->message_type.reset();
            break;
        case SSL3_RT_INNER_CONTENT_TYPE:
            trace->record_type = first_byte;
            break;
        case SSL3_RT_HANDSHAKE:
            // OpenSSL took this message; whatever comes next is not known.
            trace->message_type.reset();
            break;
        default:
            break;
    }
}

// What the handshake waits for: the (second) ClientHello until the server has
// sent its flight, the client's Finished afterwards.
const char* expected_message(const SSL* ssl) {
    switch (SSL_get_state(ssl)) {
        case TLS_ST_SW_FINISHED:
        case TLS_ST_EARLY_DATA:
            return "[Finished]";
        default:
            return "[ClientHello]";
    }
}

void log_unexpected(const SSL* ssl) {
    const HandshakeTrace* trace = trace_of(ssl);
    if (trace == nullptr || trace->record_type < 0)
        return;
    if (trace->record_type != SSL3_RT_HANDSHAKE) {
        QLOG_WARN("Received a {} message while expecting [Handshake]",
                  content_type_name(trace->record_type));
    } else if (trace->message_type) {
        QLOG_WARN("Received a {} handshake message while expecting {}",
                  handshake_type_name(*trace->message_type), expected_message(ssl));
    }
}

// The connection's count of logged warning alerts, held in the session's
// pointer slot itself: a number below ten needs no allocation of its own.
int warning_count_index() {
    static const int index = new_ex_data_slot(CRYPTO_EX_INDEX_SSL);
    return index;
}

// Whether one more ignored warning may be logged on this connection; counts it.
bool take_warning_line(SSL* ssl) {
    const auto logged =
        reinterpret_cast<std::uintptr_t>(SSL_get_ex_data(ssl, warning_count_index()));
    if (logged >= logged_warning_alerts)
        return false;
    SSL_set_ex_data(ssl, warning_count_index(), reinterpret_cast<void*>(logged + 1));
    return true;
}

// The alerts that OpenSSL reads past, leaving the connection open: a warning
// before TLS 1.3 is agreed, and after it user_canceled at any level (a fatal
// one too), until the fifth in a row.
bool read_past(int level, int description, bool version_negotiated) {
    if (description == SSL_AD_CLOSE_NOTIFY)
        return false;
    return version_negotiated ? description == SSL_AD_USER_CANCELLED : level == SSL3_AL_WARNING;
}

void log_sent_alert(const SSL* ssl, int level, int description) {
    if (level != SSL3_AL_FATAL)
        return;
    if (description == SSL_AD_UNEXPECTED_MESSAGE)
        log_unexpected(ssl);
    // The alert for a Finished that does not verify is sent from inside
    // OpenSSL's check, with that check's reason on top of the error queue.
    const unsigned long cause = ERR_peek_last_error();
    const bool ssl_cause = ERR_GET_LIB(cause) == ERR_LIB_SSL;
    if (ssl_cause && ERR_GET_REASON(cause) == SSL_R_DIGEST_CHECK_FAILED) {
        QLOG_WARN("Finished wrong");
    }
    log_sent_fatal_alert(description);
}

void on_library_event(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_ALERT) == 0)
        return;
    const int level = value >> 8;
    const int description = value & 0xFF;
    // A line that cannot be logged is lost; the handshake goes on.
    within_callback([&] {
        if ((where & SSL_CB_WRITE) != 0) {
            log_sent_alert(ssl, level, description);
        } else if ((where & SSL_CB_READ) != 0) {
            const bool negotiated = SSL_version(ssl) == TLS1_3_VERSION;
            // OpenSSL's callback takes a const session; the count is the
            // program's own slot on it, not the library's state.
            SSL* counted = const_cast<SSL*>(ssl);
            if (read_past(level, description, negotiated) && !take_warning_line(counted))
                return;
            log_received_alert(level, description, negotiated);
        }
    });
}

}  // namespace

void log_library_records(SSL_CTX* context) {
    SSL_CTX_set_info_callback(context, on_library_event);
}

void log_received_alert(int level, int description, bool version_negotiated) {
    if (description == SSL_AD_CLOSE_NOTIFY)
        return;
    // A warning is ignored when it is user_canceled or when no version has
    // been agreed yet; under TLS 1.3 any other warning ends the connection.
    const bool ignored =
        level == SSL3_AL_WARNING && (description == SSL_AD_USER_CANCELLED || !version_negotiated);
    if (ignored) {
        QLOG_WARN("TLS alert warning received: {}", structured_alert(level, description));
    } else {
        QLOG_ERROR("TLS alert received: {}", structured_alert(level, description));
    }
}

void count_logged_warning_alerts(SSL* ssl, int already_logged) {
    SSL_set_ex_data(ssl, warning_count_index(),
                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(already_logged)));
}

void log_sent_fatal_alert(int description) {
    QLOG_WARN("Sending fatal alert {}", alert_description_name(description));
}

void trace_handshake(SSL* ssl, HandshakeTrace* trace) {
    SSL_set_ex_data(ssl, trace_index(), trace);
    // The relay's records need no tracing: the callback goes with the trace.
    SSL_set_msg_callback(ssl, trace != nullptr ? on_record : nullptr);
}

}  // namespace qorin::tls
