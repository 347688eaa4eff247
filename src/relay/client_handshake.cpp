#include "relay/client_handshake.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "relay/client_socket_bio.hpp"
#include "relay/early_alerts.hpp"
#include "relay/session_call.hpp"
#include "tls/library_records.hpp"
#include "tls/tls_error.hpp"

namespace qorin::relay {

using asio::experimental::as_tuple;
using qorinlib::Error;
using qorinlib::ErrorKind;
using qorinlib::Result;

namespace {

asio::awaitable<Result<void>> complete_handshake(ConnectionSocket& socket, SSL* ssl,
                                                 const ClientStart& start) {
    // OpenSSL reads the bytes of `start` that the server has already taken
    // off the socket first, then the socket.
    tls::UniqueBio io = new_client_socket_bio(socket, start.read());
    if (!io)
        co_return tls::last_library_error("failed to attach the TLS session to the socket");
    BIO* both = io.release();
    SSL_set_bio(ssl, both, both);
    // The relay offers a record's plaintext again from wherever its buffer
    // stands, and wants each record reported as soon as it is written. The
    // handshake gives its record buffers back as soon as they are empty; the
    // relay keeps them while busy (see ClientStream).
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                          SSL_MODE_RELEASE_BUFFERS);
    // Otherwise OpenSSL answers a TCP end without close_notify with a
    // decode_error alert to a client that is gone. It is still told apart from
    // a clean end (see session_outcome) and reported as an error.
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // One read call takes what the socket holds (bounded by OpenSSL's record
    // buffer) instead of a header and a body per record: half the system calls.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_accept_state(ssl);
    tls::HandshakeTrace trace;
    trace.message_type = start.handshake_type;
    tls::trace_handshake(ssl, &trace);
    struct TraceEnd {
        SSL* ssl;
        ~TraceEnd() { tls::trace_handshake(ssl, nullptr); }
    } trace_end{ssl};

    for (;;) {
        prepare_session_call(socket);
        const int rc = SSL_do_handshake(ssl);
        if (rc == 1)
            co_return Result<void>{};
        SessionOutcome outcome = session_outcome(ssl, rc, socket);
        Readiness what = Readiness::Read;
        switch (outcome.stall) {
            case SessionStall::WantRead:
                break;
            case SessionStall::WantWrite:
                what = Readiness::Write;
                break;
            case SessionStall::TcpEnd:
                co_return Error::custom(ErrorKind::UnexpectedEof, "tls handshake eof");
            case SessionStall::CloseNotify:
                co_return Error::custom(ErrorKind::UnexpectedEof, "tls handshake alert");
            case SessionStall::Failed:
                co_return std::move(*outcome.error);
        }
        auto [waited] = co_await async_wait_ready(socket, what, as_tuple(asio::use_awaitable));
        if (waited)
            co_return Error::from(waited);
    }
}

}  // namespace

asio::awaitable<Result<ClientStream>> accept_tls_client(std::unique_ptr<ConnectionSocket>& socket,
                                                        const tls::TlsServerConfig& config) {
    // A client that has sent nothing yet costs no TLS session: its first
    // bytes are awaited here, and OpenSSL's state for a handshake (about
    // 55 KiB with its record and message buffers) is made only after them.
    auto start = co_await pass_early_alerts(*socket);
    if (!start) {
        socket->close();
        co_return start.error();
    }
    auto created = config.new_session();
    if (!created) {
        socket->close();
        co_return created.error();
    }
    tls::UniqueSsl session = std::move(created).value();
    tls::count_logged_warning_alerts(session.get(), start->warnings);
    if (auto handshake = co_await complete_handshake(*socket, session.get(), *start); !handshake) {
        // Closed here, not whenever this frame goes: the caller logs the
        // failure only after the client's socket is gone.
        socket->close();
        co_return handshake.error();
    }
    co_return ClientStream(std::move(socket), std::move(session));
}

}  // namespace qorin::relay
