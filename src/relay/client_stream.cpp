#include "relay/client_stream.hpp"

#include <asio/error.hpp>

#include "relay/client_socket_bio.hpp"
#include "relay/session_call.hpp"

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
    if (outcome.socket_error)
        return Error::from(outcome.socket_error);
    return Error::simple(ErrorKind::BrokenPipe);
}

// A client may send its close_notify and close its socket at once; ours then
// meets a reset. With both alerts exchanged that is the clean end.
bool client_already_gone(const std::error_code& ec) {
    return ec == asio::error::not_connected || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe;
}

}  // namespace

ClientStream::ClientStream(std::unique_ptr<ConnectionSocket> socket, tls::UniqueSsl session)
    : socket_(std::move(socket)),
      session_(std::move(session)),
      more_records_(more_records_switch(SSL_get_wbio(session_.get()))) {
    // OpenSSL would otherwise free and allocate a record buffer around every
    // record; release_idle_buffers() gives them back once the stream is idle.
    SSL_clear_mode(session_.get(), SSL_MODE_RELEASE_BUFFERS);
    read_past_short_reads(SSL_get_rbio(session_.get()));
}

void ClientStream::release_idle_buffers() {
    // Never while the session holds bytes of the client's, decrypted or not;
    // SSL_free_buffers itself refuses while a record waits to be sent.
    if (SSL_has_pending(session_.get()) == 0)
        (void)SSL_free_buffers(session_.get());
}

Result<ReadAttempt> ClientStream::try_read(std::span<std::byte> into) {
    if (state_ == StreamState::ReadShut || state_ == StreamState::BothShut)
        return ReadAttempt::end();
    // Always asks OpenSSL first: it may hold records that arrived earlier,
    // such as application data sent along with the client's Finished.
    std::size_t count = 0;
    prepare_session_call(*socket_);
    const int rc = SSL_read_ex(session_.get(), into.data(), into.size(), &count);
    if (rc == 1) {
        // Drained only when a receive has shown the socket empty and OpenSSL
        // holds no byte of the client's, whole record or part. A record that
        // OpenSSL completed with a read of just its missing bytes leaves the
        // socket's flag set, so the records behind it are read next.
        const bool drained = !socket_->ready(Readiness::Read) &&
                             SSL_has_pending(session_.get()) == 0 && count <= small_read_limit;
        return ReadAttempt::bytes(count, drained);
    }
    SessionOutcome outcome = session_outcome(session_.get(), rc, *socket_);
    switch (outcome.stall) {
        case SessionStall::WantRead:
            return ReadAttempt::wait(Readiness::Read);
        case SessionStall::WantWrite:
            return ReadAttempt::wait(Readiness::Write);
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

bool ClientStream::next_read_ready() const {
    // Decrypted bytes left over: the rest of a record larger than the buffer.
    return SSL_pending(session_.get()) > 0;
}

Result<WriteAttempt> ClientStream::try_write(std::span<const std::byte> bytes, bool more_follows) {
    if (abandoned_)
        return relay_abandoned();
    std::size_t taken = 0;
    if (more_records_ != nullptr)
        *more_records_ = more_follows;
    prepare_session_call(*socket_);
    const int rc = SSL_write_ex(session_.get(), bytes.data(), bytes.size(), &taken);
    if (more_records_ != nullptr)
        *more_records_ = false;
    if (rc == 1)
        return WriteAttempt::taken(taken);
    const SessionOutcome outcome = session_outcome(session_.get(), rc, *socket_);
    if (outcome.stall == SessionStall::WantRead)
        return WriteAttempt::wait(Readiness::Read);
    if (outcome.stall == SessionStall::WantWrite)
        return WriteAttempt::wait(Readiness::Write);
    return write_failure(outcome);
}

Result<StepWait> ClientStream::try_shutdown_write() {
    if (abandoned_)
        return relay_abandoned();
    if (state_ == StreamState::Open || state_ == StreamState::ReadShut) {
        end_writing();
        close_notify_pending_ = true;
    }
    if (close_notify_pending_) {
        // Sends our close_notify only. Once it is out, a further SSL_shutdown
        // would wait for the client's close_notify and swallow the data before
        // it, so it is called again only while the alert is still pending.
        prepare_session_call(*socket_);
        const int rc = SSL_shutdown(session_.get());
        if (rc < 0) {
            const SessionOutcome outcome = session_outcome(session_.get(), rc, *socket_);
            if (outcome.stall == SessionStall::WantWrite)
                return StepWait{Readiness::Write};
            if (outcome.stall != SessionStall::WantRead)
                return write_failure(outcome);
        }
        close_notify_pending_ = false;
    }
    if (close_follows_end_)
        return StepWait{};
    const std::error_code ec = socket_->shutdown_send();
    if (ec && !client_already_gone(ec))
        return Error::from(ec);
    if (ec && !close_notify_received_) {
        // The client's close_notify may have come before the reset and still
        // wait unread; the reading side, which must reach it anyway, decides.
        send_side_gone_ = Error::from(ec);
    }
    return StepWait{};
}

void ClientStream::end_reading() {
    state_ = state_ == StreamState::WriteShut ? StreamState::BothShut : StreamState::ReadShut;
}

void ClientStream::end_writing() {
    state_ = state_ == StreamState::ReadShut ? StreamState::BothShut : StreamState::WriteShut;
}

}  // namespace qorin::relay
