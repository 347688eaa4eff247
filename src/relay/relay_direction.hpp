// One direction of the relay: copies its source to its destination through an
// 8192-byte buffer, then flushes and passes the end on as a half-close.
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
    bool unflushed = false;    // written since the destination was last flushed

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
        Ended,        // the end was passed on: flushed and half-closed
    };
    Kind kind;
    Readiness what = Readiness::Read;
};

template <class Source, class Destination>
class RelayDirection {
  public:
    RelayDirection(Source& source, Destination& destination)
        : source_(source), destination_(destination) {}

    Source& source() { return source_; }
    Destination& destination() { return destination_; }

    // Runs until the direction must wait, yields its turn or has ended. Any
    // failure ends it at once: no flush, no half-close.
    qorinlib::Result<DirectionPause> advance() {
        using Kind = DirectionPause::Kind;
        for (;;) {
            switch (step_) {
                case Step::Read: {
                    if (buffer_.source_done) {
                        then_ = Then::ShutDown;
                        step_ = Step::Flush;
                        continue;
                    }
                    if (reads_this_turn_ == reads_per_turn) {
                        // Nothing is left in the session while other connections run.
                        then_ = Then::Yield;
                        step_ = Step::Flush;
                        continue;
                    }
                    ++reads_this_turn_;
                    auto attempt = source_.try_read(buffer_.free_space());
                    if (!attempt)
                        return attempt.error();
                    if (attempt->must_wait) {
                        buffer_.release();
                        // Encrypted bytes must not sit in the session while we
                        // wait for more input: the peer may be waiting for them.
                        then_ = Then::WaitSource;
                        source_wait_ = attempt->wait_for;
                        step_ = Step::Flush;
                        continue;
                    }
                    if (attempt->count == 0) {
                        buffer_.release();
                        buffer_.source_done = true;
                        continue;
                    }
                    buffer_.start = 0;
                    buffer_.end = attempt->count;
                    source_drained_ = attempt->drained;
                    // A full buffer with more behind it: the write may wait in
                    // the kernel for the next one, which the next step reads
                    // at once. Not when a yield comes first: nothing may wait
                    // in the kernel while other connections run.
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
                    buffer_.unflushed = true;
                    if (!buffer_.drained())
                        continue;
                    step_ = Step::Read;
                    if (source_drained_) {
                        // Bytes or an end that came after the read make the
                        // source's socket ready again, which ends the wait at once.
                        buffer_.release();
                        then_ = Then::WaitSource;
                        source_wait_ = Readiness::Read;
                        step_ = Step::Flush;
                    }
                    continue;
                }
                case Step::Flush: {
                    // The end is always flushed; a wait or a yield only after writes.
                    if (buffer_.unflushed || then_ == Then::ShutDown) {
                        auto flushed = destination_.try_flush();
                        if (!flushed)
                            return flushed.error();
                        if (*flushed)
                            return DirectionPause{Kind::Destination, **flushed};
                        buffer_.unflushed = false;
                    }
                    if (then_ == Then::ShutDown) {
                        step_ = Step::ShutDown;
                        continue;
                    }
                    step_ = Step::Read;
                    reads_this_turn_ = 0;
                    if (then_ == Then::Yield)
                        return DirectionPause{Kind::Turn};
                    return DirectionPause{Kind::Source, source_wait_};
                }
                case Step::ShutDown: {
                    auto shut = destination_.try_shutdown_write();
                    if (!shut)
                        return shut.error();
                    if (*shut)
                        return DirectionPause{Kind::Destination, **shut};
                    step_ = Step::Ended;
                    return DirectionPause{Kind::Ended};
                }
                case Step::Ended:
                    return DirectionPause{Kind::Ended};
            }
        }
    }

  private:
    enum class Step : unsigned char { Read, Write, Flush, ShutDown, Ended };
    // What follows a flush.
    enum class Then : unsigned char { WaitSource, Yield, ShutDown };

    Source& source_;
    Destination& destination_;
    RelayBuffer buffer_;
    int reads_this_turn_ = 0;
    bool source_drained_ = false;  // the last read took all the source held
    bool more_follows_ = false;    // the last read has more right behind it
    Step step_ = Step::Read;
    Then then_ = Then::WaitSource;
    Readiness source_wait_ = Readiness::Read;
};

}  // namespace qorin::relay
