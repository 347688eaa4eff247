// Throwaway keys and self-signed certificates made at test time, checked-in
// RSA keys, and the configurations built from them. Needs nothing but OpenSSL
// and the TLS library, so the fuzz targets use it too.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tls/credential_files.hpp"
#include "tls/openssl_handles.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin::tls::testing {

// One of the RSA keys in tests/tls/keys, made once by the `generate` script
// there: generating keys of these sizes at every run took longer than the
// tests that use them. Throws unless the file holds a key of `bits` bits and
// public exponent `exponent`.
UniquePkey rsa_test_key(unsigned bits, unsigned long exponent = 65537);
UniquePkey generate_ec_key(const char* curve);   // "P-256", "P-384", "P-521"
UniquePkey generate_key(const char* algorithm);  // "ED25519", "ED448"

DerBytes pkcs8_der(EVP_PKEY* key);
// PKCS #1 for RSA, SEC 1 for EC keys.
DerBytes traditional_der(EVP_PKEY* key);
// SEC 1 without the optional public key.
DerBytes sec1_der_without_public_key(EVP_PKEY* key);
// `key` as a version 2 PKCS #8 structure (RFC 5958) that carries the public
// key of `public_of`; `version` 0 makes it a version 1 structure, which may
// not carry one.
DerBytes pkcs8_der_with_public_key(EVP_PKEY* key, EVP_PKEY* public_of, unsigned char version = 1);
DerBytes self_signed_certificate(EVP_PKEY* key, std::string_view common_name = "localhost");

std::string pem_section(std::string_view label, const DerBytes& der);

// A configuration whose chain is one self-signed certificate for `key`.
std::shared_ptr<const TlsServerConfig> config_for(EVP_PKEY* key);

}  // namespace qorin::tls::testing
