#include "relay/session_call.hpp"

#include <openssl/err.h>

#include "tls/tls_error.hpp"

namespace qorin::relay {

using qorinlib::Error;

void prepare_session_call(ConnectionSocket& socket) {
    ERR_clear_error();
    socket.clear_failure();
}

SessionOutcome session_outcome(SSL* ssl, int rc, const ConnectionSocket& socket) {
    const std::error_code socket_error = socket.failure();
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ:
            return {SessionStall::WantRead, std::nullopt, {}};
        case SSL_ERROR_WANT_WRITE:
            return {SessionStall::WantWrite, std::nullopt, {}};
        case SSL_ERROR_ZERO_RETURN:
            // OpenSSL reports a bare TCP end like a close_notify when told to
            // ignore it; only the BIO remembers having read the end, which a
            // close_notify never needs.
            if (BIO* in = SSL_get_rbio(ssl); in != nullptr && BIO_eof(in) == 1)
                return {SessionStall::TcpEnd, std::nullopt, socket_error};
            return {SessionStall::CloseNotify, std::nullopt, socket_error};
        case SSL_ERROR_SYSCALL:
            if (socket_error)
                return {SessionStall::Failed, Error::from(socket_error), socket_error};
            return {SessionStall::TcpEnd, std::nullopt, {}};
        case SSL_ERROR_SSL: {
            Error failure = tls::session_error(ssl);
            // The alert for the failure may still sit in the handshake's
            // write buffer; one attempt, whatever its outcome.
            if (BIO* out = SSL_get_wbio(ssl))
                (void)BIO_flush(out);
            ERR_clear_error();
            return {SessionStall::Failed, std::move(failure), {}};
        }
        default:
            if (socket_error)
                return {SessionStall::Failed, Error::from(socket_error), socket_error};
            return {SessionStall::Failed, tls::session_error(ssl), {}};
    }
}

}  // namespace qorin::relay
