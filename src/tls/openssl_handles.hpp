// Owning handles for OpenSSL objects: each is released by its own free function.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace qorin::tls {

// The free function is part of the type, not a stored pointer, so the deleter has no state and a
// handle is built from the raw pointer alone.
template <auto FreeFn>
struct OpensslDeleter {
    // `T` is deduced from the pointer being released, so only the free function has to be named.
    template <class T>
    void operator()(T* p) const noexcept {
        // For a reference-counted object such as an SSL_CTX this drops one reference; the object
        // lives on while others remain.
        FreeFn(p);
    }
};

using UniqueSslCtx = std::unique_ptr<SSL_CTX, OpensslDeleter<&SSL_CTX_free>>;
using UniqueSsl = std::unique_ptr<SSL, OpensslDeleter<&SSL_free>>;
using UniquePkey = std::unique_ptr<EVP_PKEY, OpensslDeleter<&EVP_PKEY_free>>;
using UniqueBio = std::unique_ptr<BIO, OpensslDeleter<&BIO_free_all>>;
using UniqueX509 = std::unique_ptr<X509, OpensslDeleter<&X509_free>>;
using UniqueSslSession = std::unique_ptr<SSL_SESSION, OpensslDeleter<&SSL_SESSION_free>>;
using UniquePkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpensslDeleter<&PKCS8_PRIV_KEY_INFO_free>>;
using UniqueBignum = std::unique_ptr<BIGNUM, OpensslDeleter<&BN_free>>;
using UniquePkeyContext = std::unique_ptr<EVP_PKEY_CTX, OpensslDeleter<&EVP_PKEY_CTX_free>>;

}  // namespace qorin::tls
