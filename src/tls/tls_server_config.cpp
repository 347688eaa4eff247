#include "tls/tls_server_config.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <span>
#include <string>
#include <vector>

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

CredentialResult<UniqueX509> parse_certificate(const DerBytes& der, OSSL_LIB_CTX* library) {
    // Parsed into an object made in `library`: OpenSSL decodes the
    // certificate's key into the certificate's own library context.
    X509* parsed = X509_new_ex(library, nullptr);
    const unsigned char* cursor = der.data();
    // d2i_X509 frees the object when it fails.
    UniqueX509 certificate(
        parsed != nullptr && d2i_X509(&parsed, &cursor, static_cast<long>(der.size())) != nullptr
            ? parsed
            : nullptr);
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
                                          const ServerSigningKey& key, OSSL_LIB_CTX* library) {
    // The chain goes out as given, never completed from a certificate store.
    SSL_CTX_set_mode(context, SSL_MODE_NO_AUTO_CHAIN);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        auto certificate = parse_certificate(chain[i], library);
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

// One server context in `library`, with the key made in it as well: a key
// from another library context would be exported into this one again, under
// the key's own lock, by every handshake that signs with it.
CredentialResult<SharedTlsServerConfig> build_one(const CertificateChain& chain,
                                                  const PrivateKeyDer& key, OSSL_LIB_CTX* library,
                                                  std::shared_ptr<SessionStore> sessions) {
    auto signing_key = ServerSigningKey::from_der(key, library);
    UniqueSslCtx context(SSL_CTX_new_ex(library, nullptr, TLS_server_method()));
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
    if (auto installed = install_credential(context.get(), chain, *signing_key, library);
        !installed)
        return installed.error();
    if (SSL_CTX_set1_sigalgs_list(context.get(), sigalgs_list(*signing_key).c_str()) != 1) {
        return tls_credential_failure("Invalid cert/key",
                                      take_library_error_text("invalid private key"));
    }

    // The client's suite preference decides: OpenSSL's server-preference
    // option stays off.
    SSL_CTX_clear_options(context.get(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_max_early_data(context.get(), 0);
    keep_sessions_in_store(context.get(), *sessions);
    inspect_client_hellos(context.get(), signing_key->type());
    log_library_records(context.get());

    return std::make_shared<const TlsServerConfig>(std::move(context), std::move(sessions));
}

}  // namespace

qorinlib::Result<UniqueSsl> TlsServerConfig::new_session() const {
    UniqueSsl ssl(SSL_new(context_.get()));
    if (!ssl)
        return last_library_error("failed to create a TLS session");
    return ssl;
}

CredentialResult<WorkerTlsConfigs> build_tls_server_configs(
    CertificateChain chain, PrivateKeyDer key, std::span<OSSL_LIB_CTX* const> libraries,
    std::shared_ptr<SessionStore> sessions) {
    // The key's bytes are wiped on every way out, once each context has its key.
    struct WipeKey {
        PrivateKeyDer& key;
        ~WipeKey() {
            OPENSSL_cleanse(key.der.data(), key.der.size());
            key.der = {};
        }
    } wipe{key};
    WorkerTlsConfigs configs;
    configs.reserve(libraries.size());
    for (OSSL_LIB_CTX* library : libraries) {
        auto config = build_one(chain, key, library, sessions);
        if (!config)
            return config.error();
        configs.push_back(std::move(*config));
    }
    return configs;
}

CredentialResult<SharedTlsServerConfig> build_tls_server_config(
    CertificateChain chain, PrivateKeyDer key, std::shared_ptr<SessionStore> sessions) {
    auto configs = build_tls_server_configs(std::move(chain), std::move(key),
                                            process_library_context(), std::move(sessions));
    if (!configs)
        return configs.error();
    return std::move(configs->front());
}

CredentialResult<WorkerTlsConfigs> load_tls_server_configs(const std::string& cert_path,
                                                           const std::string& key_path,
                                                           std::span<OSSL_LIB_CTX* const> libraries,
                                                           std::shared_ptr<SessionStore> sessions) {
    auto chain = load_certificate_chain(cert_path);
    if (!chain)
        return chain.error();
    auto key = load_private_key(key_path);
    if (!key)
        return key.error();
    return build_tls_server_configs(std::move(*chain), std::move(*key), libraries,
                                    std::move(sessions));
}

CredentialResult<SharedTlsServerConfig> load_tls_server_config(const std::string& cert_path,
                                                               const std::string& key_path) {
    auto configs = load_tls_server_configs(cert_path, key_path, process_library_context());
    if (!configs)
        return configs.error();
    return std::move(configs->front());
}

}  // namespace qorin::tls
