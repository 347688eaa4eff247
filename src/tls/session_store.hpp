// The single-use ticket store: resumption state of completed handshakes, keyed
// by the ticket handed to the client. OpenSSL reaches it only through
// session_store_callbacks.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tls/wiped_memory.hpp"

namespace qorin::tls {

// A session in OpenSSL's DER form. It holds the resumption secret, so its
// memory is wiped when it goes.
using SessionBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// Sessions are kept as bytes, not as OpenSSL objects: every worker has a
// library context of its own, and a ticket issued on one worker resumes on
// whichever worker its client reaches next, read back in that worker's
// context.
class SessionStore {
  public:
    // A new entry that would make 256 drops the oldest.
    static constexpr std::size_t capacity = 255;

    void put(std::string ticket, SessionBytes session);

    // Removes and returns the entry (empty when there is none), so that each
    // ticket resumes at most once.
    SessionBytes take(std::string_view ticket);

    std::size_t size() const;

  private:
    using Entries = std::list<std::pair<std::string, SessionBytes>>;

    mutable std::mutex lock_;
    Entries oldest_first_;
    std::unordered_map<std::string, Entries::iterator> by_ticket_;
};

}  // namespace qorin::tls
