// The one TLS 1.3 server configuration that every client connection shares.
#pragma once

#include <memory>
#include <string>

#include "qorinlib/error.hpp"
#include "tls/credential_files.hpp"
#include "tls/openssl_handles.hpp"
#include "tls/session_store.hpp"

namespace qorin::tls {

class TlsServerConfig {
  public:
    explicit TlsServerConfig(UniqueSslCtx context) : context_(std::move(context)) {}

    // A new server session for one accepted client. Safe from any thread.
    qorinlib::Result<UniqueSsl> new_session() const;

    SSL_CTX* native_handle() const { return context_.get(); }

    // The ticket store, for a reloaded configuration to carry on with.
    std::shared_ptr<SessionStore> session_store() const;

  private:
    UniqueSslCtx context_;
};

// Consumes the chain and the key (the key's bytes are wiped). Tickets go to
// `sessions`, a fresh store unless a reload hands over the one in use.
CredentialResult<std::shared_ptr<const TlsServerConfig>> build_tls_server_config(
    CertificateChain chain, PrivateKeyDer key,
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>());

// Reads the certificate chain and the key from their files and builds the
// configuration from them: what start-up and every certificate reload do.
CredentialResult<std::shared_ptr<const TlsServerConfig>> load_tls_server_config(
    const std::string& cert_path, const std::string& key_path,
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>());

}  // namespace qorin::tls
