#include "relay/relay_buffer_pool.hpp"

#include <vector>

namespace qorin::relay {

namespace {

// Enough for a worker's busy connections to cycle blocks without the
// allocator; a burst beyond it goes back to the allocator instead of staying
// held by an idle server.
constexpr std::size_t kept_blocks_per_thread = 64;

struct FreeBlocks {
    std::vector<std::unique_ptr<RelayBlockBytes>> blocks;
};

FreeBlocks& free_blocks() {
    thread_local FreeBlocks list;
    return list;
}

}  // namespace

void RelayBlockRelease::operator()(RelayBlockBytes* block) const {
    std::unique_ptr<RelayBlockBytes> owned(block);
    auto& list = free_blocks().blocks;
    if (list.size() < kept_blocks_per_thread)
        list.push_back(std::move(owned));
}

RelayBlock take_relay_block() {
    auto& list = free_blocks().blocks;
    if (list.empty())
        return RelayBlock(std::make_unique_for_overwrite<RelayBlockBytes>().release());
    RelayBlock block(list.back().release());
    list.pop_back();
    return block;
}

}  // namespace qorin::relay
