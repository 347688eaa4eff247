// One client's TLS stream: the accepted socket and the server session that
// runs over it. OpenSSL reads and writes the socket through the client's
// socket BIO; the stream only waits for readiness, so no byte passes through
// a buffer of ours.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "qorinlib/error.hpp"
#include "relay/connection_socket.hpp"
#include "relay/stream_attempt.hpp"
#include "tls/openssl_handles.hpp"

namespace qorin::relay {

enum class StreamState {
    Open,       // both sides usable
    ReadShut,   // the client's close_notify was read, or its TCP stream ended
    WriteShut,  // our close_notify is queued; nothing more will be written
    BothShut,
};

class ClientStream {
  public:
    // `session` has completed its handshake over `socket`, through the
    // client's socket BIO.
    ClientStream(std::unique_ptr<ConnectionSocket> socket, tls::UniqueSsl session);

    // Decrypted bytes, the clean end (close_notify), or the readiness to wait
    // for. Fails with "unexpected end of file" when TCP ends without close_notify.
    qorinlib::Result<ReadAttempt> try_read(std::span<std::byte> into);
    // The next read is sure to bring bytes at once.
    bool next_read_ready() const;

    // Plaintext bytes taken, at least one, or the readiness to wait for. Each
    // record reaches the socket before its plaintext counts as taken, so
    // nothing is ever left to flush. The retry after a wait must offer the
    // same bytes again. With
    // `more_follows` the kernel may hold the record back for the caller's very
    // next write, which sends both.
    qorinlib::Result<WriteAttempt> try_write(std::span<const std::byte> bytes, bool more_follows);
    // Sends at once the records that writes with `more_follows` left held in
    // the kernel.
    void push_held_writes() { socket_->push_held_sends(); }
    // close_notify, then the end of the TCP send side. Reading goes on. Once
    // ours is handed to the socket, a socket the client has already closed is
    // no failure if the client's close_notify came first; if it has not been
    // read yet, reading reports the failure unless it ends with that alert.
    // Taken again after each wait it asks for, until it completes. After
    // close_follows_end(), close_notify only.
    qorinlib::Result<StepWait> try_shutdown_write();

    ConnectionSocket& socket() { return *socket_; }

    // The relay has failed: from now on nothing is written or shut down, not
    // even a step that a wait has already begun.
    void abandon() { abandoned_ = true; }
    // The socket is closed as soon as the write side has ended, and the close
    // sends the TCP end itself (the client's side was read to its end): the
    // half-close needs no call of its own.
    void close_follows_end() { close_follows_end_ = true; }
    // Gives the session's record buffers back while they hold nothing: a
    // busy stream keeps them from one record to the next, an idle one holds
    // none (about 34 KiB).
    void release_idle_buffers();

  private:
    void end_reading();
    void end_writing();

    std::unique_ptr<ConnectionSocket> socket_;
    // After the socket: the session's BIO refers to it until the session goes.
    tls::UniqueSsl session_;
    StreamState state_ = StreamState::Open;
    bool abandoned_ = false;
    bool close_follows_end_ = false;
    // Our close_notify has not yet been handed to the socket completely.
    bool close_notify_pending_ = false;
    // Set by the client's close_notify only, never by the bare end of its stream.
    bool close_notify_received_ = false;
    // Our send side could not be shut because the client's socket was gone.
    std::optional<qorinlib::Error> send_side_gone_;
    // The session's BIO's switch for records that more records follow.
    bool* more_records_ = nullptr;
};

}  // namespace qorin::relay
