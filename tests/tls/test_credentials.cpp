/*
 * Makes the keys, encodings and certificates that the TLS tests feed to the server code. Keys are
 * generated through OpenSSL or, for RSA, read from a PEM file and checked against the size and
 * exponent asked for. The encoders turn a key into DER, either as OpenSSL writes it or rebuilt by
 * hand with a public key added, and pem_section wraps such bytes as text. Failures that are
 * checked throw std::runtime_error, which ends the calling test.
 */
#include "test_credentials.hpp"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qorin::tls::testing {

namespace {

void require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(what);
}

// Copies a buffer that an i2d_ function allocated and then frees it, so the caller must not use
// der afterwards. A zero or negative length, which is how those functions report failure, throws.
DerBytes take_der(unsigned char* der, int length) {
    require(length > 0 && der != nullptr, "DER encoding failed");
    DerBytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// A DER element: `tag` (one byte), the definite length, `content`.
DerBytes der_element(unsigned char tag, const DerBytes& content) {
    require(content.size() <= 0xFFFF, "DER length");
    DerBytes out;
    out.reserve(4 + content.size());
    out.push_back(tag);
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        // 0x82 says that two length bytes follow, high byte first: 291 bytes of content give 82 01
        // 23. The check at the top keeps the length within those two bytes.
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(content.size() >> 8));
        out.push_back(static_cast<unsigned char>(content.size() & 0xFF));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

UniquePkey rsa_test_key(unsigned bits, unsigned long exponent) {
    // 2048 bits give "rsa-2048" with the default exponent and "rsa-2048-e3" with exponent 3.
    std::string name = "rsa-" + std::to_string(bits);
    if (exponent != 65537)
        name += "-e" + std::to_string(exponent);
    const std::string path = std::string(QORIN_TEST_KEYS_DIR) + "/" + name + ".pem";
    const UniqueBio file(BIO_new_file(path.c_str(), "r"));
    UniquePkey key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    BIGNUM* read_exponent = nullptr;
    // The order matters: a null key stops the chain before anything reads it, and read_exponent is
    // compared only once it has been filled. If the chain stops early it stays null, which BN_free
    // accepts.
    const bool as_named =
        key && EVP_PKEY_is_a(key.get(), "RSA") &&
        EVP_PKEY_get_bits(key.get()) == static_cast<int>(bits) &&
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &read_exponent) == 1 &&
        BN_get_word(read_exponent) == exponent;
    BN_free(read_exponent);
    if (!as_named)
        throw std::runtime_error("no RSA key of " + name + " in " + path);
    return key;
}

UniquePkey generate_ec_key(const char* curve) {
    UniquePkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    require(key != nullptr, "EC generation");
    return key;
}

UniquePkey generate_key(const char* algorithm) {
    UniquePkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm));
    require(key != nullptr, "key generation");
    return key;
}

DerBytes pkcs8_der(EVP_PKEY* key) {
    UniquePkcs8 info(EVP_PKEY2PKCS8(key));
    require(info != nullptr, "PKCS #8 conversion");
    // A null pointer makes the i2d call allocate the buffer itself, which take_der then frees.
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    return take_der(der, length);
}

// Takes the version 1 encoding apart, overwrites its version, appends the public key and wraps the
// fields again, so that the outer length is computed anew.
DerBytes pkcs8_der_with_public_key(EVP_PKEY* key, EVP_PKEY* public_of, unsigned char version) {
    const DerBytes v1 = pkcs8_der(key);
    const unsigned char* cursor = v1.data();
    long length = 0;
    int tag = 0;
    int tag_class = 0;
    // Moves cursor past the outer SEQUENCE header and sets length to the size of its content.
    require(ASN1_get_object(&cursor, &length, &tag, &tag_class, static_cast<long>(v1.size())) ==
                V_ASN1_CONSTRUCTED,
            "PKCS #8 structure");
    DerBytes fields(cursor, cursor + length);
    // The fields must open with 02 01 and the version byte, which makes index 2 the one to
    // overwrite.
    require(fields.size() > 3 && fields[0] == V_ASN1_INTEGER && fields[1] == 1, "PKCS #8 version");
    fields[2] = version;
    // The key as a certificate would carry it: its BIT STRING's content.
    X509_PUBKEY* raw_public = nullptr;
    require(X509_PUBKEY_set(&raw_public, public_of) == 1, "public key encoding");
    const std::unique_ptr<X509_PUBKEY, decltype(&X509_PUBKEY_free)> subject_key(raw_public,
                                                                                X509_PUBKEY_free);
    // Will point into subject_key, which has to stay alive until the bytes are copied.
    const unsigned char* public_key = nullptr;
    int public_length = 0;
    X509_PUBKEY_get0_param(nullptr, &public_key, &public_length, nullptr, subject_key.get());
    DerBytes bit_string{0x00};  // no unused bits
    bit_string.insert(bit_string.end(), public_key, public_key + public_length);
    const DerBytes public_field = der_element(0x81, bit_string);  // [1] IMPLICIT BIT STRING
    fields.insert(fields.end(), public_field.begin(), public_field.end());
    return der_element(0x30, fields);
}

DerBytes traditional_der(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key, &der);
    return take_der(der, length);
}

DerBytes sec1_der_without_public_key(EVP_PKEY* key) {
    // The flag is set on a duplicate, so the caller's key goes on encoding its public half.
    UniquePkey copy(EVP_PKEY_dup(key));
    require(copy && EVP_PKEY_set_int_param(copy.get(), OSSL_PKEY_PARAM_EC_INCLUDE_PUBLIC, 0) == 1,
            "EC public key flag");
    return traditional_der(copy.get());
}

DerBytes self_signed_certificate(EVP_PKEY* key, std::string_view common_name) {
    UniqueX509 certificate(X509_new());
    require(certificate != nullptr, "X509_new");
    X509* x = certificate.get();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* name = X509_get_subject_name(x);
    // A string_view need not end in NUL, but the length of -1 below makes OpenSSL look for one.
    const std::string cn(common_name);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    // Ed25519 and Ed448 do their own hashing, so X509_sign must get no digest for them. Signing
    // comes last because the signature covers the fields set above.
    const bool plain_signature = EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448");
    require(X509_sign(x, key, plain_signature ? nullptr : EVP_sha256()) > 0, "X509_sign");
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    return take_der(der, length);
}

std::string pem_section(std::string_view label, const DerBytes& der) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 32 bytes need 45, and the resize to 44 drops the NUL.
    std::string encoded(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), der.data(),
                                       static_cast<int>(der.size()));
    encoded.resize(static_cast<std::size_t>(length));
    std::string out = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t i = 0; i < encoded.size(); i += 64)
        out += encoded.substr(i, 64) + "\n";
    out += "-----END " + std::string(label) + "-----\n";
    return out;
}

std::shared_ptr<const TlsServerConfig> config_for(EVP_PKEY* key) {
    auto config =
        build_tls_server_config({self_signed_certificate(key)}, PrivateKeyDer{pkcs8_der(key)});
    if (!config)
        throw std::runtime_error(config.error().text);
    return std::move(*config);
}

}  // namespace qorin::tls::testing
