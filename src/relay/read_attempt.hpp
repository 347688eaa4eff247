// One non-blocking read from a relay source: bytes, the end of the stream, or
// the readiness to wait for before trying again. The relay flushes its
// destination before it waits, so it must learn of the wait before waiting.
#pragma once

#include <asio/socket_base.hpp>
#include <cstddef>

namespace qorin::relay {

struct ReadAttempt {
    std::size_t count = 0;  // 0 without must_wait: the source has ended
    bool must_wait = false;
    asio::socket_base::wait_type wait_for = asio::socket_base::wait_read;
    // The bytes were all the source held: the next read would only report a
    // wait, so the relay may wait for readability at once and save that call.
    bool drained = false;

    static ReadAttempt bytes(std::size_t count, bool drained = false) {
        return {count, false, asio::socket_base::wait_read, drained};
    }
    static ReadAttempt end() { return {0, false}; }
    static ReadAttempt wait(asio::socket_base::wait_type what) { return {0, true, what}; }
};

}  // namespace qorin::relay
