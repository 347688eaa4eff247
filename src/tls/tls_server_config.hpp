// The TLS 1.3 server configuration that the client connections of one worker
// share, and its builder, which makes one per worker from the same
// credentials and settings.
#pragma once

#include <openssl/crypto.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qorinlib/error.hpp"
#include "tls/credential_files.hpp"
#include "tls/openssl_handles.hpp"
#include "tls/session_store.hpp"
#include "tls/worker_library_contexts.hpp"

namespace qorin::tls {

class TlsServerConfig {
  public:
    // `context` keeps its tickets in `sessions` (keep_sessions_in_store),
    // which lives as long as this configuration.
    TlsServerConfig(UniqueSslCtx context, std::shared_ptr<SessionStore> sessions)
        : sessions_(std::move(sessions)), context_(std::move(context)) {}

    // A new server session for one accepted client. Safe from any thread;
    // its locks are private to a worker on the thread whose default library
    // context is the configuration's own.
    qorinlib::Result<UniqueSsl> new_session() const;

    SSL_CTX* native_handle() const { return context_.get(); }

    // The ticket store, for a reloaded configuration to carry on with.
    std::shared_ptr<SessionStore> session_store() const { return sessions_; }

  private:
    std::shared_ptr<SessionStore> sessions_;
    UniqueSslCtx context_;
};

using SharedTlsServerConfig = std::shared_ptr<const TlsServerConfig>;
// One configuration per worker, in worker order.
using WorkerTlsConfigs = std::vector<SharedTlsServerConfig>;

// Consumes the chain and the key (the key's bytes are wiped) and builds one
// configuration in each of `libraries` (nullptr: the process-wide context),
// in that order, all alike. Tickets go to `sessions`, one store for all of
// them: a fresh store unless a reload hands over the one in use.
CredentialResult<WorkerTlsConfigs> build_tls_server_configs(
    CertificateChain chain, PrivateKeyDer key, std::span<OSSL_LIB_CTX* const> libraries,
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>());

// One configuration in the process-wide context.
CredentialResult<SharedTlsServerConfig> build_tls_server_config(
    CertificateChain chain, PrivateKeyDer key,
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>());

// Reads the certificate chain and the key from their files and builds the
// configurations from them: what start-up and every certificate reload do.
CredentialResult<WorkerTlsConfigs> load_tls_server_configs(
    const std::string& cert_path, const std::string& key_path,
    std::span<OSSL_LIB_CTX* const> libraries,
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>());

// One configuration in the process-wide context, from the files.
CredentialResult<SharedTlsServerConfig> load_tls_server_config(const std::string& cert_path,
                                                               const std::string& key_path);

}  // namespace qorin::tls
