// One direction of the relay: copies its source to its destination through an
// 8192-byte buffer, then flushes and passes the end on as a half-close.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <span>

#include "qorinlib/error.hpp"
#include "relay/read_attempt.hpp"
#include "relay/relay_buffer_pool.hpp"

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

// With -fsanitize=address, g++ 12 sees Asio's coroutine frame, allocated
// through its aligned_new and freed by the frame's own operator delete, as
// -Wmismatched-new-delete: a known false positive of that release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Any failure ends the direction at once: no flush, no half-close.
template <class Source, class Destination>
asio::awaitable<qorinlib::Result<void>> copy_until_end(Source& source, Destination& destination) {
    RelayBuffer buffer;
    int reads_this_turn = 0;
    while (!(buffer.drained() && buffer.source_done)) {
        if (buffer.drained()) {
            if (reads_this_turn == reads_per_turn) {
                // Nothing is left in the session while other connections run.
                if (buffer.unflushed) {
                    if (auto flushed = co_await destination.flush(); !flushed)
                        co_return flushed;
                    buffer.unflushed = false;
                }
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                reads_this_turn = 0;
            }
            ++reads_this_turn;
            auto attempt = source.try_read(buffer.free_space());
            if (!attempt)
                co_return attempt.error();
            if (attempt->must_wait) {
                buffer.release();
                // Encrypted bytes must not sit in the session while we wait
                // for more input: the peer may be waiting for them.
                if (buffer.unflushed) {
                    if (auto flushed = co_await destination.flush(); !flushed)
                        co_return flushed;
                    buffer.unflushed = false;
                }
                if (auto ready = co_await source.wait(attempt->wait_for); !ready)
                    co_return ready;
                reads_this_turn = 0;
                continue;
            }
            if (attempt->count == 0) {
                buffer.release();
                buffer.source_done = true;
                continue;
            }
            buffer.start = 0;
            buffer.end = attempt->count;
        }
        while (!buffer.drained()) {
            auto written = co_await destination.write(buffer.pending());
            if (!written)
                co_return written.error();
            if (*written == 0) {
                co_return qorinlib::Error::custom(qorinlib::ErrorKind::WriteZero,
                                                  "write zero byte into writer");
            }
            buffer.start += *written;
            buffer.unflushed = true;
        }
    }
    if (auto flushed = co_await destination.flush(); !flushed)
        co_return flushed;
    co_return co_await destination.shutdown_write();
}

// One direction of the relay. Its failure abandons both streams at once, not
// when the other direction next waits: that direction may run several steps
// without waiting, and must not flush or shut down a destination after it.
template <class Source, class Destination>
asio::awaitable<qorinlib::Result<void>> copy_direction(Source& source, Destination& destination) {
    auto copied = co_await copy_until_end(source, destination);
    if (!copied) {
        source.abandon();
        destination.abandon();
    }
    co_return copied;
}

#pragma GCC diagnostic pop

}  // namespace qorin::relay
