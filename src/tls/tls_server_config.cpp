#include "tls/tls_server_config.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <string>

#include "tls/client_hello_inspection.hpp"
#include "tls/library_records.hpp"
#include "tls/server_signing_key.hpp"
#include "tls/session_store_callbacks.hpp"
#include "tls/suites_and_groups.hpp"
#include "tls/tls_error.hpp"

namespace qorin::tls {

namespace {

const char* const tls13_suites = server_suite_list();
const char* const key_exchange_groups = server_group_list();

CredentialResult<void> enable_tls13_only(SSL_CTX* context) {
    if (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(context, tls13_suites) != 1) {
        return tls_credential_failure(
            "Failed to set TLS protocol versions",
            take_library_error_text("no usable cipher suites configured"));
    }
    if (SSL_CTX_set1_groups_list(context, key_exchange_groups) != 1) {
        return tls_credential_failure("Failed to set TLS protocol versions",
                                      take_library_error_text("no kx groups configured"));
    }
    return {};
}

CredentialResult<UniqueX509> parse_certificate(const DerBytes& der) {
    const unsigned char* cursor = der.data();
    UniqueX509 certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) {
        return tls_credential_failure("Invalid cert/key",
                                      take_library_error_text("bad certificate"));
    }
    // OpenSSL would send only the parsed part; the chain goes out byte for
    // byte as read, or not at all.
    if (cursor != der.data() + der.size()) {
        return tls_credential_failure("Invalid cert/key", "trailing data after certificate");
    }
    return certificate;
}

// Server credentials that cannot work would let start-up finish and then fail
// every handshake, so a chain that does not parse, an empty chain or a key
// that does not belong to the first certificate stops start-up here.
CredentialResult<void> install_credential(SSL_CTX* context, const CertificateChain& chain,
                                          const ServerSigningKey& key) {
    // The chain goes out as given, never completed from a certificate store.
    SSL_CTX_set_mode(context, SSL_MODE_NO_AUTO_CHAIN);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        auto certificate = parse_certificate(chain[i]);
        if (!certificate)
            return certificate.error();
        const int added = i == 0 ? SSL_CTX_use_certificate(context, certificate->get())
                                 : SSL_CTX_add1_chain_cert(context, certificate->get());
        if (added != 1) {
            return tls_credential_failure("Invalid cert/key",
                                          take_library_error_text("bad certificate"));
        }
    }
    if (SSL_CTX_use_PrivateKey(context, key.native_handle()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        return tls_credential_failure("Invalid cert/key",
                                      take_library_error_text("invalid private key"));
    }
    return {};
}

std::string sigalgs_list(const ServerSigningKey& key) {
    std::string list;
    for (const SignatureScheme& scheme : key.signature_schemes()) {
        if (!list.empty())
            list += ':';
        list += scheme.openssl_name;
    }
    return list;
}

}  // namespace

qorinlib::Result<UniqueSsl> TlsServerConfig::new_session() const {
    UniqueSsl ssl(SSL_new(context_.get()));
    if (!ssl)
        return last_library_error("failed to create a TLS session");
    return ssl;
}

std::shared_ptr<SessionStore> TlsServerConfig::session_store() const {
    return shared_session_store_of(context_.get());
}

CredentialResult<std::shared_ptr<const TlsServerConfig>> build_tls_server_config(
    CertificateChain chain, PrivateKeyDer key, std::shared_ptr<SessionStore> sessions) {
    auto signing_key = ServerSigningKey::from_der(key);
    OPENSSL_cleanse(key.der.data(), key.der.size());
    key.der = {};
    UniqueSslCtx context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        return tls_credential_failure(
            "Failed to set TLS protocol versions",
            take_library_error_text("no usable cipher suites configured"));
    }
    if (auto versions = enable_tls13_only(context.get()); !versions)
        return versions.error();
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);

    if (!signing_key)
        return tls_credential_failure("Invalid cert/key", signing_key.error().display());
    if (auto installed = install_credential(context.get(), chain, *signing_key); !installed)
        return installed.error();
    if (SSL_CTX_set1_sigalgs_list(context.get(), sigalgs_list(*signing_key).c_str()) != 1) {
        return tls_credential_failure("Invalid cert/key",
                                      take_library_error_text("invalid private key"));
    }

    // The client's suite preference decides: OpenSSL's server-preference
    // option stays off.
    SSL_CTX_clear_options(context.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_max_early_data(context.get(), 0);
    keep_sessions_in_store(context.get(), std::move(sessions));
    inspect_client_hellos(context.get(), signing_key->type());
    log_library_records(context.get());

    return std::shared_ptr<const TlsServerConfig>(
        std::make_shared<const TlsServerConfig>(std::move(context)));
}

CredentialResult<std::shared_ptr<const TlsServerConfig>> load_tls_server_config(
    const std::string& cert_path, const std::string& key_path,
    std::shared_ptr<SessionStore> sessions) {
    auto chain = load_certificate_chain(cert_path);
    if (!chain)
        return chain.error();
    auto key = load_private_key(key_path);
    if (!key)
        return key.error();
    return build_tls_server_config(std::move(*chain), std::move(*key), std::move(sessions));
}

}  // namespace qorin::tls
