// One non-blocking step on a relay stream: it completed, or it names the
// readiness of the socket to wait for before trying again.
#pragma once

#include <cstddef>
#include <optional>

#include "qorinlib/error.hpp"
#include "relay/connection_socket.hpp"

namespace qorin::relay {

struct ReadAttempt {
    std::size_t count = 0;  // 0 without must_wait: the source has ended
    bool must_wait = false;
    Readiness wait_for = Readiness::Read;
    // A receive has shown the socket empty and the stream holds nothing
    // more: the next read could only learn that it must wait.
    bool drained = false;

    static ReadAttempt bytes(std::size_t count, bool drained = false) {
        return {count, false, Readiness::Read, drained};
    }
    static ReadAttempt end() { return {0, false}; }
    static ReadAttempt wait(Readiness what) { return {0, true, what}; }
};

// Of a read that left its source drained, only one this small waits at once:
// it is a request or an answer, and the next read would find nothing. After
// a larger one, bytes have usually come while it was written out, and the
// next read finds them for less than a wait costs. Either way is safe: what
// decides that the source is empty is the receive's own result.
inline constexpr std::size_t small_read_limit = 2048;

struct WriteAttempt {
    std::size_t count = 0;  // bytes taken, at least one unless must_wait
    bool must_wait = false;
    Readiness wait_for = Readiness::Write;

    static WriteAttempt taken(std::size_t count) { return {count, false}; }
    static WriteAttempt wait(Readiness what) { return {0, true, what}; }
};

// What a stream reports once the relay it serves has failed elsewhere. Never
// logged: the relay reports the failure that abandoned it.
inline qorinlib::Error relay_abandoned() {
    return qorinlib::Error::custom(qorinlib::ErrorKind::Other, "relay abandoned");
}

// A step that has nothing to report but its completion: empty once done,
// otherwise the readiness to wait for before taking it again.
using StepWait = std::optional<Readiness>;

}  // namespace qorin::relay
