#include "tls/session_store_callbacks.hpp"

#include <string>
#include <string_view>

#include "tls/callback_boundary.hpp"
#include "tls/ex_data_slot.hpp"

namespace qorin::tls {

namespace {

constexpr long ticket_lifetime_seconds = 86400;

int store_slot() {
    static const int slot = new_ex_data_slot(CRYPTO_EX_INDEX_SSL_CTX);
    return slot;
}

std::string ticket_of(const SSL_SESSION* session) {
    unsigned int length = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &length);
    return std::string(reinterpret_cast<const char*>(id), length);
}

SessionBytes serialized(const SSL_SESSION* session) {
    const int length = i2d_SSL_SESSION(session, nullptr);
    if (length <= 0)
        return {};
    SessionBytes bytes(static_cast<std::size_t>(length));
    unsigned char* cursor = bytes.data();
    if (i2d_SSL_SESSION(session, &cursor) != length)
        return {};
    return bytes;
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
    SessionStore* store = session_store_of(SSL_get_SSL_CTX(ssl));
    if (store == nullptr)
        return 0;
    // The store keeps the session as it is now: OpenSSL marks the
    // connection's session as not resumable when the connection ends without
    // our close_notify (a TCP end, a reset, an error), and a ticket must
    // resume however the connection that issued it ended. A store that fails
    // midway loses the ticket and nothing else.
    within_callback([&] {
        if (SessionBytes bytes = serialized(session); !bytes.empty())
            store->put(ticket_of(session), std::move(bytes));
    });
    return 0;  // OpenSSL keeps its own reference
}

SSL_SESSION* on_session_lookup(SSL* ssl, const unsigned char* ticket, int length, int* copy) {
    *copy = 0;  // the new session's only reference goes to OpenSSL
    SessionStore* store = session_store_of(SSL_get_SSL_CTX(ssl));
    if (store == nullptr || length < 0)
        return nullptr;
    // A lookup that fails is a ticket that does not resume. The session is
    // read back on the resuming connection's thread, into that worker's own
    // library context.
    return within_callback(
        [&]() -> SSL_SESSION* {
            const SessionBytes bytes = store->take(std::string_view(
                reinterpret_cast<const char*>(ticket), static_cast<std::size_t>(length)));
            if (bytes.empty())
                return nullptr;
            const unsigned char* cursor = bytes.data();
            return d2i_SSL_SESSION(nullptr, &cursor, static_cast<long>(bytes.size()));
        },
        static_cast<SSL_SESSION*>(nullptr));
}

}  // namespace

void keep_sessions_in_store(SSL_CTX* context, SessionStore& store) {
    SSL_CTX_set_ex_data(context, store_slot(), &store);

    // With tickets off in OpenSSL's sense, TLS 1.3 tickets are stateful: the
    // ticket is the session id, 32 random bytes, and the state stays here.
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(context, on_new_session);
    SSL_CTX_sess_set_get_cb(context, on_session_lookup);
    // No removal callback: a ticket leaves the store only when it is looked
    // up or pushed out by newer ones, never because OpenSSL dropped the
    // connection's session.
    SSL_CTX_set_timeout(context, ticket_lifetime_seconds);
    SSL_CTX_set_num_tickets(context, 1);
}

SessionStore* session_store_of(const SSL_CTX* context) {
    return static_cast<SessionStore*>(SSL_CTX_get_ex_data(context, store_slot()));
}

}  // namespace qorin::tls
