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

#include "tls/openssl_handles.hpp"

namespace qorin::tls {

class SessionStore {
  public:
    // A new entry that would make 256 drops the oldest.
    static constexpr std::size_t capacity = 255;

    void put(std::string ticket, UniqueSslSession session);

    // Removes and returns the entry, so that each ticket resumes at most once.
    UniqueSslSession take(std::string_view ticket);

    std::size_t size() const;

  private:
    using Entries = std::list<std::pair<std::string, UniqueSslSession>>;

    mutable std::mutex lock_;
    Entries oldest_first_;
    std::unordered_map<std::string, Entries::iterator> by_ticket_;
};

}  // namespace qorin::tls
