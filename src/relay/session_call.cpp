#include "relay/session_call.hpp"

#include <openssl/err.h>

#include "relay/socket_error.hpp"
#include "tls/tls_error.hpp"

namespace qorin::relay {

using qorinlib::Error;

void prepare_session_call() {
    ERR_clear_error();
    clear_socket_error();
}

SessionOutcome session_outcome(SSL* ssl, int rc) {
    const int os_error = last_socket_error();
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ:
            return {SessionStall::WantRead, std::nullopt, 0};
        case SSL_ERROR_WANT_WRITE:
            return {SessionStall::WantWrite, std::nullopt, 0};
        case SSL_ERROR_ZERO_RETURN:
            return {SessionStall::CloseNotify, std::nullopt, os_error};
        case SSL_ERROR_SYSCALL:
            if (os_error != 0)
                return {SessionStall::Failed, Error::os(os_error), os_error};
            return {SessionStall::TcpEnd, std::nullopt, 0};
        case SSL_ERROR_SSL: {
            // OpenSSL 3 reports the end of TCP without close_notify as a
            // protocol failure of its own.
            const unsigned long first = ERR_peek_error();
            if (ERR_GET_LIB(first) == ERR_LIB_SSL &&
                ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return {SessionStall::TcpEnd, std::nullopt, 0};
            }
            Error failure = tls::session_error(ssl);
            // The alert for the failure may still sit in the handshake's
            // write buffer; one attempt, whatever its outcome.
            if (BIO* out = SSL_get_wbio(ssl))
                (void)BIO_flush(out);
            ERR_clear_error();
            return {SessionStall::Failed, std::move(failure), 0};
        }
        default:
            if (os_error != 0)
                return {SessionStall::Failed, Error::os(os_error), os_error};
            return {SessionStall::Failed, tls::session_error(ssl), 0};
    }
}

}  // namespace qorin::relay
