#include "tls/ex_data_slot.hpp"

#include <openssl/crypto.h>

namespace qorin::tls {

int new_ex_data_slot(int object_class) {
    // OpenSSL numbers slots in the calling thread's default library context,
    // and each worker thread has one of its own (WorkerLibraryContexts): two
    // slots numbered on two workers could get the same number and two kinds
    // of data would overwrite each other. Every slot is numbered in the
    // process-wide context instead. That is also why a slot takes no
    // callbacks: OpenSSL looks them up in the default context of whichever
    // thread creates or frees the object, which need not be this one.
    OSSL_LIB_CTX* own = OSSL_LIB_CTX_set0_default(OSSL_LIB_CTX_get0_global_default());
    const int slot = CRYPTO_get_ex_new_index(object_class, 0, nullptr, nullptr, nullptr, nullptr);
    OSSL_LIB_CTX_set0_default(own);
    return slot;
}

}  // namespace qorin::tls
