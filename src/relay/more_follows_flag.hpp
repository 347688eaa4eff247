// The send flag that lets the kernel hold a write back for the caller's very
// next one, where the system has such a flag.
#pragma once

namespace qorin::relay {

extern const int more_follows_flag;

}  // namespace qorin::relay
