// One non-blocking step on a relay stream: it completed, or it names the
// readiness of the socket to wait for before trying again. The relay flushes
// its destination before it waits, so it must learn of the wait before waiting.
#pragma once

#include <asio/socket_base.hpp>
#include <cstddef>
#include <optional>

namespace qorin::relay {

struct ReadAttempt {
    std::size_t count = 0;  // 0 without must_wait: the source has ended
    bool must_wait = false;
    asio::socket_base::wait_type wait_for = asio::socket_base::wait_read;
    // The bytes were all the source held: the next read would only learn
    // that it must wait.
    bool drained = false;

    static ReadAttempt bytes(std::size_t count, bool drained = false) {
        return {count, false, asio::socket_base::wait_read, drained};
    }
    static ReadAttempt end() { return {0, false}; }
    static ReadAttempt wait(asio::socket_base::wait_type what) { return {0, true, what}; }
};

// A read this small that left the source empty is a request or an answer,
// not a stream in flight: the next read is almost sure to find nothing, so
// the relay waits at once. A bulk transfer's next read usually finds bytes
// that came meanwhile, and reads again instead, which costs less than a wait.
inline constexpr std::size_t small_read_limit = 2048;

struct WriteAttempt {
    std::size_t count = 0;  // bytes taken, at least one unless must_wait
    bool must_wait = false;
    asio::socket_base::wait_type wait_for = asio::socket_base::wait_write;

    static WriteAttempt taken(std::size_t count) { return {count, false}; }
    static WriteAttempt wait(asio::socket_base::wait_type what) { return {0, true, what}; }
};

// A step that has nothing to report but its completion: empty once done,
// otherwise the readiness to wait for before taking it again.
using StepWait = std::optional<asio::socket_base::wait_type>;

}  // namespace qorin::relay
