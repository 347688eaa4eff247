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

    static ReadAttempt bytes(std::size_t count) { return {count, false}; }
    static ReadAttempt end() { return {0, false}; }
    static ReadAttempt wait(asio::socket_base::wait_type what) { return {0, true, what}; }
};

}  // namespace qorin::relay
