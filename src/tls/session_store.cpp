/*
 * Keeps sessions in a list ordered by age, with a map from ticket to list position; both change
 * together under one lock. List iterators survive changes to other entries, which keeps the map
 * valid.
 */
#include "tls/session_store.hpp"

namespace qorin::tls {

void SessionStore::put(std::string ticket, SessionBytes session) {
    std::lock_guard guard(lock_);
    if (auto found = by_ticket_.find(ticket); found != by_ticket_.end()) {
        oldest_first_.erase(found->second);
        by_ticket_.erase(found);
    }
    oldest_first_.emplace_back(ticket, std::move(session));
    by_ticket_.emplace(std::move(ticket), std::prev(oldest_first_.end()));
    if (oldest_first_.size() > capacity) {
        // The map entry goes first, because its key is read from the list node that pop_front
        // destroys.
        by_ticket_.erase(oldest_first_.front().first);
        oldest_first_.pop_front();
    }
}

SessionBytes SessionStore::take(std::string_view ticket) {
    std::lock_guard guard(lock_);
    auto found = by_ticket_.find(std::string(ticket));
    if (found == by_ticket_.end())
        return {};
    SessionBytes session = std::move(found->second->second);
    oldest_first_.erase(found->second);
    by_ticket_.erase(found);
    return session;
}

std::size_t SessionStore::size() const {
    std::lock_guard guard(lock_);
    return oldest_first_.size();
}

}  // namespace qorin::tls
