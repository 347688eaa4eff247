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
            // OpenSSL reports a bare TCP end like a close_notify when told to
            // ignore it; only its socket BIO remembers having read the end,
            // which a close_notify never needs.
            if (BIO* in = SSL_get_rbio(ssl); in != nullptr && BIO_eof(in) == 1)
                return {SessionStall::TcpEnd, std::nullopt, os_error};
            return {SessionStall::CloseNotify, std::nullopt, os_error};
        case SSL_ERROR_SYSCALL:
            if (os_error != 0)
                return {SessionStall::Failed, Error::os(os_error), os_error};
            return {SessionStall::TcpEnd, std::nullopt, 0};
        case SSL_ERROR_SSL: {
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
