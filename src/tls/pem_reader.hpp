// Reading the sections of a PEM credential file, one item at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "qorinlib/error.hpp"
#include "tls/der_bytes.hpp"

namespace qorin::tls {

enum class PemKind {
    Certificate,           // "CERTIFICATE"
    RsaPrivateKey,         // "RSA PRIVATE KEY" (PKCS #1)
    PrivateKey,            // "PRIVATE KEY" (PKCS #8)
    EcPrivateKey,          // "EC PRIVATE KEY" (SEC 1)
    CertificateRevocation  // "X509 CRL"
};

struct PemItem {
    PemKind kind;
    DerBytes der;
};

// Reads the next section with a known label from `data`, starting at
// `position`, and moves `position` past the lines it consumed. An empty
// optional means the data is exhausted. Sections with other labels are
// decoded and passed over. Errors have kind InvalidData.
qorinlib::Result<std::optional<PemItem>> read_pem_item(std::string_view data,
                                                       std::size_t& position);

}  // namespace qorin::tls
