// One direction of the relay: copies its source to its destination through an
// 8192-byte buffer, then passes the end on as a half-close. Both streams hand
// each write to the kernel before they report it taken, so nothing is ever
// left to flush: before a wait, and before the end, everything read is out.
//
// A small state machine rather than a coroutine: between two steps a
// direction keeps only the few words below, and an idle connection holds no
// frame, no buffer and one pending wait per direction.
#pragma once

#include <cstddef>
#include <span>

#include "qorinlib/error.hpp"
#include "relay/connection_socket.hpp"
#include "relay/relay_buffer_pool.hpp"
#include "relay/stream_attempt.hpp"

namespace qorin::relay {

// What one direction has read and not yet written. The bytes come from the
// worker's pool for each read and go back once written or when the source
// has nothing, so a waiting direction holds no buffer.
struct RelayBuffer {
    RelayBlock block;
    std::size_t start = 0;     // next byte to write to the destination
    std::size_t end = 0;       // valid bytes from the last read
    bool source_done = false;  // the source reported its end

    bool drained() const { return start == end; }
    std::span<std::byte> free_space() {
        if (!block)
            block = take_relay_block();
        return block->bytes;
    }
    std::span<const std::byte> pending() const {
        return std::span<const std::byte>(block->bytes).subspan(start, end - start);
    }
    void release() { block.reset(); }
};

// A source that is ready again and again would keep its worker loop to
// itself: after this many reads without a wait the direction lets the loop
// run everything else that is ready first (at most 32 KiB per turn). Four
// halved the p99 round trip of a connection beside four downloads against
// sixteen, at the same download rate per CPU-second.
inline constexpr int reads_per_turn = 4;

// Why a direction stopped running.
struct DirectionPause {
    enum class Kind {
        Source,       // wait until the source's socket is ready for `what`
        Destination,  // wait until the destination's socket is ready for `what`
        Turn,         // let the worker loop run what else is ready, then go on
        Ended,        // the end was passed on with a half-close
    };
    Kind kind;
    Readiness what = Readiness::Read;
};

// Its steps, as a table (each runs until it must wait):
//
//   Read      bytes read                      -> Write
//             source must wait                -> Read, paused on the source
//                                                (held writes pushed first)
//             source ended                    -> ShutDown
//             reads_per_turn reads done       -> Read, paused for a turn
//   Write     all written, source drained     -> Read, paused on the source
//             all written                     -> Read
//             destination must wait           -> Write, paused on the destination
//   ShutDown  done                            -> ended (not advanced again)
//             destination must wait           -> ShutDown, paused on the destination
//
// Any failure ends the direction at once: no half-close.
template <class Source, class Destination>
class RelayDirection {
  public:
    RelayDirection(Source& source, Destination& destination)
        : source_(source), destination_(destination) {}

    Source& source() { return source_; }
    Destination& destination() { return destination_; }

    // Runs until the direction must wait, yields its turn or has ended. Not
    // called again once it has reported its end or a failure.
    qorinlib::Result<DirectionPause> advance() {
        using Kind = DirectionPause::Kind;
        for (;;) {
            switch (step_) {
                case Step::Read: {
                    if (buffer_.source_done) {
                        step_ = Step::ShutDown;
                        continue;
                    }
                    if (reads_this_turn_ == reads_per_turn) {
                        reads_this_turn_ = 0;
                        return DirectionPause{Kind::Turn};
                    }
                    ++reads_this_turn_;
                    auto attempt = source_.try_read(buffer_.free_space());
                    if (!attempt)
                        return attempt.error();
                    if (attempt->must_wait) {
                        buffer_.release();
                        reads_this_turn_ = 0;
                        // More did not follow after all: nothing may wait in
                        // the kernel while the direction waits.
                        if (held_back_) {
                            destination_.push_held_writes();
                            held_back_ = false;
                        }
                        return DirectionPause{Kind::Source, attempt->wait_for};
                    }
                    if (attempt->count == 0) {
                        buffer_.release();
                        buffer_.source_done = true;
                        continue;
                    }
                    buffer_.start = 0;
                    buffer_.end = attempt->count;
                    source_drained_ = attempt->drained;
                    // A full buffer with more likely behind it: the write may
                    // wait in the kernel for the next one, which the next step
                    // reads at once (or, finding nothing, pushes it out). Not
                    // when a yield comes first: nothing may wait in the kernel
                    // while other connections run. An end that follows goes
                    // out with the half-close, which sends what is held.
                    more_follows_ = attempt->count == relay_buffer_size &&
                                    reads_this_turn_ < reads_per_turn && source_.next_read_ready();
                    step_ = Step::Write;
                    continue;
                }
                case Step::Write: {
                    auto written = destination_.try_write(buffer_.pending(), more_follows_);
                    if (!written)
                        return written.error();
                    if (written->must_wait)
                        return DirectionPause{Kind::Destination, written->wait_for};
                    if (written->count == 0) {
                        return qorinlib::Error::custom(qorinlib::ErrorKind::WriteZero,
                                                       "write zero byte into writer");
                    }
                    buffer_.start += written->count;
                    // A write without more_follows sends what earlier ones held.
                    held_back_ = more_follows_;
                    if (!buffer_.drained())
                        continue;
                    step_ = Step::Read;
                    if (source_drained_) {
                        // Bytes or an end that came after the read make the
                        // source's socket ready again, which ends the wait at once.
                        buffer_.release();
                        reads_this_turn_ = 0;
                        return DirectionPause{Kind::Source, Readiness::Read};
                    }
                    continue;
                }
                case Step::ShutDown: {
                    auto shut = destination_.try_shutdown_write();
                    if (!shut)
                        return shut.error();
                    if (*shut)
                        return DirectionPause{Kind::Destination, **shut};
                    return DirectionPause{Kind::Ended};
                }
            }
        }
    }

  private:
    enum class Step : unsigned char { Read, Write, ShutDown };

    Source& source_;
    Destination& destination_;
    RelayBuffer buffer_;
    int reads_this_turn_ = 0;
    bool source_drained_ = false;  // the last read took all the source held
    bool more_follows_ = false;    // the last read has more right behind it
    bool held_back_ = false;       // the kernel may hold the last write for the next
    Step step_ = Step::Read;
};

}  // namespace qorin::relay
