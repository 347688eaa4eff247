// The server's private key in usable form, with the signature schemes it
// signs TLS 1.3 handshakes with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qorinlib/error.hpp"
#include "tls/credential_files.hpp"
#include "tls/openssl_handles.hpp"

namespace qorin::tls {

enum class SigningKeyType { Rsa, EcdsaP256, EcdsaP384, Ed25519 };

struct SignatureScheme {
    std::uint16_t code;
    std::string_view openssl_name;
};

class ServerSigningKey {
  public:
    // Tries RSA (PKCS #1, then PKCS #8), ECDSA P-256 and P-384 (PKCS #8, then
    // bare SEC 1) and Ed25519 (PKCS #8 v1 or v2), each with its limits.
    // Fails with the TLS error "invalid private key". The key belongs to
    // `library` (nullptr: the process-wide library context).
    static qorinlib::Result<ServerSigningKey> from_der(const PrivateKeyDer& der,
                                                       OSSL_LIB_CTX* library = nullptr);

    // Pairs a key that passed the checks of `from_der` with its type.
    ServerSigningKey(UniquePkey key, SigningKeyType type) : key_(std::move(key)), type_(type) {}

    SigningKeyType type() const { return type_; }
    EVP_PKEY* native_handle() const { return key_.get(); }

    // The TLS 1.3 schemes this key can sign with, in the server's order.
    // Static storage: the span outlives every key.
    std::span<const SignatureScheme> signature_schemes() const;

  private:
    UniquePkey key_;
    SigningKeyType type_;
};

std::span<const SignatureScheme> signature_schemes_of(SigningKeyType type);

}  // namespace qorin::tls
