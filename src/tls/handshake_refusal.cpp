#include "tls/handshake_refusal.hpp"

#include "tls/ex_data_slot.hpp"

namespace qorin::tls {

namespace {
int refusal_index() {
    static const int index = new_ex_data_slot(CRYPTO_EX_INDEX_SSL);
    return index;
}
}  // namespace

void record_refusal(SSL* ssl, const std::string_view* reason) {
    // OpenSSL's slot holds a mutable pointer; the reason is only ever read.
    SSL_set_ex_data(ssl, refusal_index(), const_cast<std::string_view*>(reason));
}

const std::string_view* recorded_refusal(const SSL* ssl) {
    return static_cast<const std::string_view*>(SSL_get_ex_data(ssl, refusal_index()));
}

}  // namespace qorin::tls
