#include "tls/session_store.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <ctime>
#include <string>

namespace qorin::tls {
namespace {

std::string ticket(int n) {
    return std::string(31, 't') + static_cast<char>(n);
}

// The sessions' times tell them apart. The 64-bit forms came with OpenSSL
// 3.3, and the older ones are deprecated from 3.4 on.
#if OPENSSL_VERSION_NUMBER >= 0x30300000L
using SessionTime = time_t;
constexpr auto set_session_time = SSL_SESSION_set_time_ex;
constexpr auto session_time = SSL_SESSION_get_time_ex;
#else
using SessionTime = long;
constexpr auto set_session_time = SSL_SESSION_set_time;
constexpr auto session_time = SSL_SESSION_get_time;
#endif

UniqueSslSession session_with_time(SessionTime time) {
    UniqueSslSession session(SSL_SESSION_new());
    set_session_time(session.get(), time);
    return session;
}

TEST(TlsSessionStore, The256thEntryDropsTheOldest) {
    SessionStore store;
    for (int n = 0; n < 256; ++n)
        store.put(ticket(n), session_with_time(1000 + n));
    EXPECT_EQ(store.size(), 255u);
    EXPECT_EQ(store.take(ticket(0)), nullptr);
    UniqueSslSession second = store.take(ticket(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(session_time(second.get()), 1001);
    UniqueSslSession newest = store.take(ticket(255));
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(session_time(newest.get()), 1255);
}

TEST(TlsSessionStore, EachTicketIsTakenOnce) {
    SessionStore store;
    store.put(ticket(1), session_with_time(7));
    EXPECT_NE(store.take(ticket(1)), nullptr);
    EXPECT_EQ(store.take(ticket(1)), nullptr);
    EXPECT_EQ(store.size(), 0u);
}

TEST(TlsSessionStore, TakingMakesRoomSoNothingIsDropped) {
    SessionStore store;
    for (int n = 0; n < 255; ++n)
        store.put(ticket(n), session_with_time(n));
    EXPECT_NE(store.take(ticket(100)), nullptr);
    store.put(ticket(255), session_with_time(255));
    EXPECT_EQ(store.size(), 255u);
    EXPECT_NE(store.take(ticket(0)), nullptr);
}

}  // namespace
}  // namespace qorin::tls
