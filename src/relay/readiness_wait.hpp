// Waits for the readiness of a relay's sockets.
#pragma once

#include <array>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/socket_base.hpp>
#include <cstdint>
#include <memory>
#include <optional>

namespace qorin::relay {

// Where a relay goes on once a wait ends: `step(owner, tag, ec)`. One
// concrete type for every wait, so that waits need no template of their own.
struct WaitResume {
    std::shared_ptr<void> owner;
    void (*step)(void* owner, void* tag, const asio::error_code& ec) = nullptr;
    void* tag = nullptr;

    void operator()(const asio::error_code& ec) const { step(owner.get(), tag, ec); }
};

// How much readiness a socket had reported when a step began on it. A wait
// that names the mark taken before the step that asked for it ends at once if
// the socket has reported readiness since.
struct ReadinessMark {
    std::uint32_t reads = 0;
    std::uint32_t writes = 0;
};

class RelayPoller;

// The waits of one relay socket. Movable only before its first wait.
class ReadinessWaits {
  public:
    ReadinessWaits() = default;
    ReadinessWaits(ReadinessWaits&& other) noexcept;
    ReadinessWaits& operator=(ReadinessWaits&&) = delete;
    ~ReadinessWaits();

    ReadinessMark mark() const { return {read_events_, write_events_}; }

    // Calls `resume` once `socket` is ready for `what`, or with the error that
    // ended the wait. `mark` was taken just before the step that found the
    // socket not ready: one that would have blocked, or, with `recheck`, a
    // read that took all the bytes the socket held when it read, behind
    // which the end of the stream or an error may still wait.
    void wait(asio::ip::tcp::socket& socket, asio::socket_base::wait_type what, ReadinessMark mark,
              bool recheck, WaitResume resume);
    // Ends every wait with operation_aborted; the calls come from the
    // socket's executor, never from within this call.
    void cancel(asio::ip::tcp::socket& socket);
    // Before the socket closes: nothing more is waited for.
    void forget();

  private:
    friend class RelayPoller;

    // Only the poller of a platform that has one uses what follows.
    RelayPoller* poller_ = nullptr;
    ReadinessWaits* previous_ = nullptr;
    ReadinessWaits* next_ = nullptr;
    std::uint32_t read_events_ = 0;
    std::uint32_t write_events_ = 0;
    bool hung_up_ = false;  // the peer's end or an error was reported
    // One wait per direction of the relay at most, for each readiness.
    std::array<std::optional<WaitResume>, 2> read_waits_;
    std::array<std::optional<WaitResume>, 2> write_waits_;
};

}  // namespace qorin::relay
