#include "tls/handshake_refusal.hpp"

namespace qorin::tls {

namespace {
int refusal_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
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
