/*
 * Checks that SessionStore holds at most 255 entries, drops the oldest when one more arrives, and
 * hands each session out once.
 */
#include "tls/session_store.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qorin::tls {
namespace {

// Only the last byte varies, so tickets are distinct for n from 0 to 255; 256 would repeat ticket
// 0.
std::string ticket(int n) {
    return std::string(31, 't') + static_cast<char>(n);
}

// Entries tell each other apart by their bytes.
SessionBytes session(int n) {
    return SessionBytes{static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
}

TEST(TlsSessionStore, The256thEntryDropsTheOldest) {
    SessionStore store;
    // 256 puts leave 255 entries: ticket 0 is gone, while 1 and 255 still lead to their sessions.
    for (int n = 0; n < 256; ++n)
        store.put(ticket(n), session(1000 + n));
    EXPECT_EQ(store.size(), 255u);
    EXPECT_TRUE(store.take(ticket(0)).empty());
    EXPECT_EQ(store.take(ticket(1)), session(1001));
    EXPECT_EQ(store.take(ticket(255)), session(1255));
}

TEST(TlsSessionStore, EachTicketIsTakenOnce) {
    SessionStore store;
    store.put(ticket(1), session(7));
    EXPECT_EQ(store.take(ticket(1)), session(7));
    EXPECT_TRUE(store.take(ticket(1)).empty());
    EXPECT_EQ(store.size(), 0u);
}

TEST(TlsSessionStore, TakingMakesRoomSoNothingIsDropped) {
    SessionStore store;
    for (int n = 0; n < 255; ++n)
        store.put(ticket(n), session(n));
    EXPECT_EQ(store.take(ticket(100)), session(100));
    // Fills the slot just freed, so the count returns to 255 without pushing out ticket 0.
    store.put(ticket(255), session(255));
    EXPECT_EQ(store.size(), 255u);
    EXPECT_EQ(store.take(ticket(0)), session(0));
}

}  // namespace
}  // namespace qorin::tls
