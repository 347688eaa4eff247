// The 8192-byte blocks that hold a relay direction's bytes in flight. A
// direction holds one only between a read that brought bytes and the moment
// they are all written, so an idle connection holds none.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace qorin::relay {

inline constexpr std::size_t relay_buffer_size = 8192;

struct RelayBlockBytes {
    std::array<std::byte, relay_buffer_size> bytes;
};

// Returns a block to the free list of the thread that releases it.
struct RelayBlockRelease {
    void operator()(RelayBlockBytes* block) const;
};

using RelayBlock = std::unique_ptr<RelayBlockBytes, RelayBlockRelease>;

// A block from the calling thread's free list, or a new one. Every connection
// runs on one worker thread, so each worker's list needs no lock.
RelayBlock take_relay_block();

}  // namespace qorin::relay
