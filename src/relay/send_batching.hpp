// Telling the kernel that more bytes follow at once, so that it sends them
// together with the next write instead of as a segment of their own.
#pragma once

namespace qorin::relay {

// The send flag for a write whose bytes the very next write continues; 0
// where the system has none. The next write, made without it, sends both.
int more_follows_flag();

}  // namespace qorin::relay
