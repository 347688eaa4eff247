// Provisional credential loading and TLS configuration so the server can run
// end to end while the real ones are written. Replaced as a whole.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>

#include "qorinlib/fatal.hpp"
#include "tls/credential_files.hpp"
#include "tls/tls_error.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin::tls {

namespace {
// An unreadable file comes back as an empty string, just like an empty one: load_certificate_chain
// then returns an empty chain and load_private_key reaches its fatal_stop.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

CertificateChain load_certificate_chain(const std::string& path) {
    const std::string data = read_all(path);
    UniqueBio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    CertificateChain chain;
    while (UniqueX509 cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        // Given a null pointer, i2d_X509 allocates the buffer itself, so the DER is copied into
        // the chain and the buffer freed here.
        unsigned char* der = nullptr;
        const int len = i2d_X509(cert.get(), &der);
        chain.emplace_back(der, der + len);
        OPENSSL_free(der);
    }
    // The loop ends by failing to find another certificate, which leaves an error queued;
    // uncleared, it could surface in a later last_library_error about something unrelated.
    ERR_clear_error();
    return chain;
}

PrivateKeyDer load_private_key(const std::string& path) {
    const std::string data = read_all(path);
    UniqueBio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    UniquePkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) qorinlib::fatal_stop("Expected a single private key");
    // From here on the key travels as bare DER without its PEM label, so build_tls_server_config
    // has to detect the key type again.
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(key.get(), &der);
    PrivateKeyDer out{DerBytes(der, der + len)};
    OPENSSL_free(der);
    return out;
}

qorinlib::Result<UniqueSsl> TlsServerConfig::new_session() const {
    UniqueSsl ssl(SSL_new(context_.get()));
    if (!ssl) return last_library_error("failed to create a TLS session");
    return ssl;
}

std::shared_ptr<const TlsServerConfig> build_tls_server_config(CertificateChain chain,
                                                               PrivateKeyDer key) {
    UniqueSslCtx ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    const unsigned char* p = key.der.data();
    UniquePkey pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.der.size())));
    if (!pkey || SSL_CTX_use_PrivateKey(ctx.get(), pkey.get()) != 1) {
        qorinlib::fatal_stop("Invalid cert/key", last_library_error("invalid private key"));
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const unsigned char* c = chain[i].data();
        UniqueX509 cert(d2i_X509(nullptr, &c, static_cast<long>(chain[i].size())));
        // The first certificate is the server's own and the others complete its chain, so the
        // order in the file matters. Both calls take their own reference, which lets `cert` be
        // released at the end of the pass.
        if (i == 0) {
            SSL_CTX_use_certificate(ctx.get(), cert.get());
        } else {
            SSL_CTX_add1_chain_cert(ctx.get(), cert.get());
        }
    }
    return std::make_shared<const TlsServerConfig>(std::move(ctx));
}

qorinlib::Error session_error(const SSL*) { return last_library_error("TLS failure"); }

qorinlib::Error last_library_error(std::string_view fallback) {
    // Takes the oldest queued error and drops the others, so the next call starts from an empty
    // queue. The fallback text stands when nothing was queued or the code has no reason string.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text(fallback);
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason) text = reason;
    }
    return qorinlib::Error::custom(qorinlib::ErrorKind::InvalidData, text,
                                   "General(" + qorinlib::quote_debug(text) + ")");
}

}  // namespace qorin::tls
