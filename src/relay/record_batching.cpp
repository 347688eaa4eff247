#include "relay/record_batching.hpp"

#include <openssl/bio.h>

namespace qorin::relay {

namespace {

// Seven full records (8192 bytes of plaintext each) per system call; the
// buffer exists only during a burst, so its size costs an idle connection
// nothing.
constexpr int batch_bytes = 65536;

}  // namespace

bool start_record_batch(SSL* ssl) {
    BIO* socket_bio = SSL_get_wbio(ssl);
    if (socket_bio == nullptr)
        return false;
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (buffer == nullptr)
        return false;
    if (BIO_set_write_buffer_size(buffer, batch_bytes) != 1) {
        BIO_free(buffer);
        return false;
    }
    // The chain takes a reference of its own; the session's write slot gives
    // its reference up when the buffer replaces it.
    BIO_up_ref(socket_bio);
    BIO_push(buffer, socket_bio);
    SSL_set0_wbio(ssl, buffer);
    return true;
}

void end_record_batch(SSL* ssl) {
    BIO* buffer = SSL_get_wbio(ssl);
    BIO* socket_bio = buffer != nullptr ? BIO_next(buffer) : nullptr;
    if (socket_bio == nullptr)
        return;
    // The write slot takes a reference again; freeing the chain releases the
    // buffer and the chain's reference.
    BIO_up_ref(socket_bio);
    SSL_set0_wbio(ssl, socket_bio);
}

}  // namespace qorin::relay
