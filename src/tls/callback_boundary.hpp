// OpenSSL calls our callbacks from C frames. An exception unwinding through
// them is undefined behaviour and, where it happens to work, leaves the
// library's state half updated (a lock held, a handshake step half done).
// Logging can throw (a fatal stop when even standard error fails) and so can
// every allocation; each callback body therefore runs behind this boundary.
#pragma once

#include <utility>

namespace qorin::tls {

// `body()`'s result, or `on_failure` when it threw. A fatal stop has already
// written its diagnostic; nothing else can be reported from here safely.
template <class Body, class Result>
Result within_callback(Body&& body, Result on_failure) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return on_failure;
    }
}

// For callbacks that give OpenSSL no result to fail with.
template <class Body>
void within_callback(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace qorin::tls
