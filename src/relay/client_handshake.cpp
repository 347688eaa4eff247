#include "relay/client_handshake.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "relay/client_write_bio.hpp"
#include "relay/early_alerts.hpp"
#include "relay/session_call.hpp"
#include "relay/socket_steps.hpp"
#include "tls/library_records.hpp"
#include "tls/tls_error.hpp"

namespace qorin::relay {

using asio::experimental::as_tuple;
using qorinlib::Error;
using qorinlib::ErrorKind;
using qorinlib::Result;

namespace {

// OpenSSL reads the socket itself, after the bytes of `start` that the server
// has already taken off it, and writes it through our writer.
Result<void> attach_to_socket(asio::ip::tcp::socket& socket, SSL* ssl, const ClientStart& start) {
    const int fd = static_cast<int>(socket.native_handle());
    tls::UniqueBio writer = new_client_write_bio(fd);
    tls::UniqueBio reader(start.size == 0 ? BIO_new_socket(fd, BIO_NOCLOSE) : BIO_new(BIO_s_mem()));
    if (!writer || !reader)
        return tls::last_library_error("failed to attach the TLS session to the socket");
    if (start.size > 0) {
        if (BIO_write(reader.get(), start.bytes.data(), static_cast<int>(start.size)) !=
            static_cast<int>(start.size)) {
            return tls::last_library_error("failed to attach the TLS session to the socket");
        }
        // Once empty, it asks OpenSSL to come back instead of reporting an end,
        // and the socket takes over (read_socket_next).
        BIO_set_mem_eof_return(reader.get(), -1);
    }
    SSL_set_bio(ssl, reader.release(), writer.release());
    return {};
}

// Once the taken bytes are read, OpenSSL reads the socket.
Result<bool> read_socket_next(asio::ip::tcp::socket& socket, SSL* ssl) {
    BIO* in = SSL_get_rbio(ssl);
    if (BIO_method_type(in) != BIO_TYPE_MEM || BIO_ctrl_pending(in) > 0)
        return false;
    BIO* reader = BIO_new_socket(static_cast<int>(socket.native_handle()), BIO_NOCLOSE);
    if (reader == nullptr)
        return tls::last_library_error("failed to attach the TLS session to the socket");
    SSL_set0_rbio(ssl, reader);
    return true;
}

asio::awaitable<Result<void>> complete_handshake(asio::ip::tcp::socket& socket, SSL* ssl,
                                                 const ClientStart& start) {
    if (auto attached = attach_to_socket(socket, ssl, start); !attached)
        co_return attached.error();
    // The relay offers a record's plaintext again from wherever its buffer
    // stands, and wants each record reported as soon as it is written.
    // An idle connection gives its record buffers back (about 34 KiB).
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
        prepare_session_call();
        const int rc = SSL_do_handshake(ssl);
        if (rc == 1)
            co_return Result<void>{};
        SessionOutcome outcome = session_outcome(ssl, rc);
        asio::socket_base::wait_type what = asio::socket_base::wait_read;
        switch (outcome.stall) {
            case SessionStall::WantRead: {
                auto switched = read_socket_next(socket, ssl);
                if (!switched)
                    co_return switched.error();
                if (*switched)
                    continue;
                break;
            }
            case SessionStall::WantWrite:
                what = asio::socket_base::wait_write;
                break;
            case SessionStall::TcpEnd:
                co_return Error::custom(ErrorKind::UnexpectedEof, "tls handshake eof");
            case SessionStall::CloseNotify:
                co_return Error::custom(ErrorKind::UnexpectedEof, "tls handshake alert");
            case SessionStall::Failed:
                co_return std::move(*outcome.error);
        }
        auto [waited] = co_await socket.async_wait(what, as_tuple(asio::use_awaitable));
        if (waited)
            co_return Error::from(waited);
    }
}

}  // namespace

asio::awaitable<Result<ClientStream>> accept_tls_client(asio::ip::tcp::socket& socket,
                                                        const tls::TlsServerConfig& config) {
    // A client that has sent nothing yet costs no TLS session: its first
    // bytes are awaited here, and OpenSSL's state for a handshake (about
    // 55 KiB with its record and message buffers) is made only after them.
    send_writes_at_once(socket);
    auto start = co_await pass_early_alerts(socket);
    if (!start) {
        asio::error_code ignored;
        socket.close(ignored);
        co_return start.error();
    }
    auto created = config.new_session();
    if (!created) {
        asio::error_code ignored;
        socket.close(ignored);
        co_return created.error();
    }
    tls::UniqueSsl session = std::move(created).value();
    if (auto handshake = co_await complete_handshake(socket, session.get(), *start); !handshake) {
        // Closed here, not whenever this frame goes: the caller logs the
        // failure only after the client's socket is gone.
        asio::error_code ignored;
        socket.close(ignored);
        co_return handshake.error();
    }
    co_return ClientStream(std::move(socket), std::move(session));
}

}  // namespace qorin::relay
