// The plain TCP connection from the server to the target, for one client.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "net/endpoint.hpp"
#include "qorinlib/error.hpp"
#include "relay/readiness_wait.hpp"
#include "relay/stream_attempt.hpp"

namespace qorin::relay {

class TargetStream {
  public:
    explicit TargetStream(asio::ip::tcp::socket socket);

    // Bytes, the target's end of stream, or a need to wait.
    qorinlib::Result<ReadAttempt> try_read(std::span<std::byte> into);
    // The next read is sure to bring bytes at once: the socket holds some.
    bool next_read_ready();

    // Tries the socket at once, so that a failure is known to the stream as
    // soon as the socket has reported it. With `more_follows` the kernel holds
    // the bytes back for the caller's very next write, which sends both.
    qorinlib::Result<WriteAttempt> try_write(std::span<const std::byte> bytes, bool more_follows);
    // The kernel sends what a write handed it; nothing is held here.
    qorinlib::Result<StepWait> try_flush() { return StepWait{}; }
    qorinlib::Result<StepWait> try_shutdown_write();

    // What the socket has reported so far, taken before each step on it.
    ReadinessMark readiness_mark() const { return waits_.mark(); }
    // Calls `resume` once the socket is ready for `what`, or with the error
    // that ended the wait; `mark` and `recheck` as for ReadinessWaits::wait.
    void async_wait(asio::socket_base::wait_type what, ReadinessMark mark, bool recheck,
                    WaitResume resume) {
        waits_.wait(socket_, what, mark, recheck, std::move(resume));
    }
    // Ends every wait begun on the socket with operation_aborted.
    void cancel();

    // The relay has failed: from now on nothing is written or shut down.
    void abandon() { abandoned_ = true; }
    void close();

  private:
    // Remembers a reset or broken pipe the socket reported.
    qorinlib::Error note_failure(const std::error_code& ec);

    asio::ip::tcp::socket socket_;
    // After the socket: forgotten before the socket itself goes.
    ReadinessWaits waits_;
    bool abandoned_ = false;
    // Reporting a reset consumes the socket's pending error, after which a
    // read sees an ordinary end of stream; that end is this failure instead.
    std::optional<qorinlib::Error> broken_;
};

// Connects to each address in order and keeps the first that accepts; the
// last attempt's error when none does, "could not resolve to any address"
// when there is none.
asio::awaitable<qorinlib::Result<TargetStream>> connect_target(const net::Endpoints& addresses,
                                                               asio::any_io_executor executor);

}  // namespace qorin::relay
