// Loading the certificate chain and the private key from their PEM files.
#pragma once

#include <string>
#include <vector>

#include "tls/credential_failure.hpp"
#include "tls/der_bytes.hpp"

namespace qorin::tls {

// The DER certificates of the certificate file, in file order; may be empty.
using CertificateChain = std::vector<DerBytes>;

// The DER of the key file's single "PRIVATE KEY" (PKCS #8) section.
struct PrivateKeyDer {
    DerBytes der;
};

CredentialResult<CertificateChain> load_certificate_chain(const std::string& path);
CredentialResult<PrivateKeyDer> load_private_key(const std::string& path);

}  // namespace qorin::tls
