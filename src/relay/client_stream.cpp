#include "relay/client_stream.hpp"

#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include "relay/relay_abandon.hpp"
#include "relay/session_call.hpp"
#include "relay/socket_error.hpp"
#include "relay/socket_steps.hpp"

namespace qorin::relay {

using qorinlib::Error;
using qorinlib::ErrorKind;
using qorinlib::Result;

namespace {

// A write cannot meet the client's close_notify or the end of its stream:
// OpenSSL names a failed socket write that way once one of them arrived.
Error write_failure(const SessionOutcome& outcome) {
    if (outcome.error)
        return *outcome.error;
    if (outcome.os_error != 0)
        return Error::os(outcome.os_error);
    return Error::simple(ErrorKind::BrokenPipe);
}

// A client may send its close_notify and close its socket at once; ours then
// meets a reset. With both alerts exchanged that is the clean end.
bool client_already_gone(const asio::error_code& ec) {
    return ec == asio::error::not_connected || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe;
}

}  // namespace

ClientStream::ClientStream(asio::ip::tcp::socket socket, tls::UniqueSsl session)
    : socket_(std::move(socket)), session_(std::move(session)) {}

Result<ReadAttempt> ClientStream::try_read(std::span<std::byte> into) {
    if (state_ == StreamState::ReadShut || state_ == StreamState::BothShut)
        return ReadAttempt::end();
    // Always asks OpenSSL first: it may hold records that arrived earlier,
    // such as application data sent along with the client's Finished.
    std::size_t count = 0;
    prepare_session_call();
    const int rc = SSL_read_ex(session_.get(), into.data(), into.size(), &count);
    if (rc == 1)
        return ReadAttempt::bytes(count);
    SessionOutcome outcome = session_outcome(session_.get(), rc);
    switch (outcome.stall) {
        case SessionStall::WantRead:
            return ReadAttempt::wait(asio::socket_base::wait_read);
        case SessionStall::WantWrite:
            return ReadAttempt::wait(asio::socket_base::wait_write);
        case SessionStall::CloseNotify:
            close_notify_received_ = true;
            end_reading();
            return ReadAttempt::end();
        case SessionStall::TcpEnd:
            end_reading();
            if (send_side_gone_)
                return *send_side_gone_;
            return Error::simple(ErrorKind::UnexpectedEof);
        case SessionStall::Failed:
            break;
    }
    // No close_notify came before the socket went: the failure to shut our
    // send side was a real one.
    if (send_side_gone_)
        return *send_side_gone_;
    return std::move(*outcome.error);
}

asio::awaitable<Result<void>> ClientStream::wait(asio::socket_base::wait_type what) {
    return wait_until_ready(socket_, what);
}

asio::awaitable<Result<std::size_t>> ClientStream::write(std::span<const std::byte> bytes) {
    for (;;) {
        if (abandoned_)
            co_return relay_abandoned();
        // A retry after a wait offers the same bytes again, as OpenSSL requires
        // of a record it has begun to send.
        std::size_t taken = 0;
        prepare_session_call();
        const int rc = SSL_write_ex(session_.get(), bytes.data(), bytes.size(), &taken);
        if (rc == 1)
            co_return taken;
        const SessionOutcome outcome = session_outcome(session_.get(), rc);
        if (outcome.stall != SessionStall::WantRead && outcome.stall != SessionStall::WantWrite)
            co_return write_failure(outcome);
        const auto what = outcome.stall == SessionStall::WantRead ? asio::socket_base::wait_read
                                                                  : asio::socket_base::wait_write;
        if (auto waited = co_await wait(what); !waited)
            co_return waited.error();
    }
}

asio::awaitable<Result<void>> ClientStream::flush() {
    // After the handshake OpenSSL writes every record straight to the socket
    // before it reports the plaintext taken; only a buffering BIO, should one
    // be in place, can still hold encrypted bytes here.
    BIO* out = SSL_get_wbio(session_.get());
    while (out != nullptr && BIO_wpending(out) > 0) {
        if (abandoned_)
            co_return relay_abandoned();
        clear_socket_error();
        if (BIO_flush(out) == 1)
            break;
        if (!BIO_should_retry(out)) {
            const int os_error = last_socket_error();
            co_return os_error != 0 ? Error::os(os_error) : Error::simple(ErrorKind::BrokenPipe);
        }
        if (auto waited = co_await wait(asio::socket_base::wait_write); !waited)
            co_return waited.error();
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> ClientStream::shutdown_write() {
    if (state_ == StreamState::Open || state_ == StreamState::ReadShut) {
        end_writing();
        // Sends our close_notify only. Once it is out, a further SSL_shutdown
        // would wait for the client's close_notify and swallow the data before
        // it, so it is called again only while the alert is still pending.
        for (;;) {
            if (abandoned_)
                co_return relay_abandoned();
            prepare_session_call();
            const int rc = SSL_shutdown(session_.get());
            if (rc >= 0)
                break;
            const SessionOutcome outcome = session_outcome(session_.get(), rc);
            if (outcome.stall == SessionStall::WantRead)
                break;
            if (outcome.stall != SessionStall::WantWrite)
                co_return write_failure(outcome);
            if (auto waited = co_await wait(asio::socket_base::wait_write); !waited)
                co_return waited.error();
        }
    }
    if (auto flushed = co_await flush(); !flushed)
        co_return flushed;
    if (abandoned_)
        co_return relay_abandoned();
    const asio::error_code ec = shut_send_side(socket_);
    if (ec && !client_already_gone(ec))
        co_return Error::from(ec);
    if (ec && !close_notify_received_) {
        // The client's close_notify may have come before the reset and still
        // wait unread; the reading side, which must reach it anyway, decides.
        send_side_gone_ = Error::from(ec);
    }
    co_return Result<void>{};
}

void ClientStream::close() {
    asio::error_code ignored;
    socket_.close(ignored);
}

void ClientStream::end_reading() {
    state_ = state_ == StreamState::WriteShut ? StreamState::BothShut : StreamState::ReadShut;
}

void ClientStream::end_writing() {
    state_ = state_ == StreamState::ReadShut ? StreamState::BothShut : StreamState::WriteShut;
}

}  // namespace qorin::relay
