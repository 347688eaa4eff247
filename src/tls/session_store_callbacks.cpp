#include "tls/session_store_callbacks.hpp"

#include <memory>
#include <string>
#include <utility>

#include "tls/callback_boundary.hpp"

namespace qorin::tls {

namespace {

constexpr long ticket_lifetime_seconds = 86400;

using StoreReference = std::shared_ptr<SessionStore>;

void release_store(void*, void* reference, CRYPTO_EX_DATA*, int, long, void*) {
    // The context's reference goes with the last reference to the context,
    // after the last session made from it; a reloaded context may keep the
    // store itself alive.
    std::unique_ptr<StoreReference> owned(static_cast<StoreReference*>(reference));
}

int store_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, release_store);
    return index;
}

std::string ticket_of(const SSL_SESSION* session) {
    unsigned int length = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &length);
    return std::string(reinterpret_cast<const char*>(id), length);
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
    SessionStore* store = session_store_of(SSL_get_SSL_CTX(ssl));
    if (store == nullptr)
        return 0;
    // The store keeps a copy of its own: OpenSSL marks the connection's
    // session as not resumable when the connection ends without our
    // close_notify (a TCP end, a reset, an error), and a ticket must resume
    // however the connection that issued it ended. A store that fails midway
    // loses the ticket and nothing else.
    within_callback([&] {
        UniqueSslSession copy(SSL_SESSION_dup(session));
        if (copy)
            store->put(ticket_of(session), std::move(copy));
    });
    return 0;  // OpenSSL keeps its own reference
}

SSL_SESSION* on_session_lookup(SSL* ssl, const unsigned char* ticket, int length, int* copy) {
    *copy = 0;  // the store's reference goes to OpenSSL with the session
    SessionStore* store = session_store_of(SSL_get_SSL_CTX(ssl));
    if (store == nullptr || length < 0)
        return nullptr;
    // A lookup that fails is a ticket that does not resume.
    return within_callback(
        [&] {
            return store
                ->take(std::string_view(reinterpret_cast<const char*>(ticket),
                                        static_cast<std::size_t>(length)))
                .release();
        },
        static_cast<SSL_SESSION*>(nullptr));
}

}  // namespace

void keep_sessions_in_store(SSL_CTX* context, std::shared_ptr<SessionStore> store) {
    auto reference = std::make_unique<StoreReference>(std::move(store));
    if (SSL_CTX_set_ex_data(context, store_index(), reference.get()) == 1)
        (void)reference.release();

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
    const auto* reference =
        static_cast<const StoreReference*>(SSL_CTX_get_ex_data(context, store_index()));
    return reference ? reference->get() : nullptr;
}

std::shared_ptr<SessionStore> shared_session_store_of(const SSL_CTX* context) {
    const auto* reference =
        static_cast<const StoreReference*>(SSL_CTX_get_ex_data(context, store_index()));
    return reference ? *reference : nullptr;
}

}  // namespace qorin::tls
