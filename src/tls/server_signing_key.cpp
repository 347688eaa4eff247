/*
 * Turns private key DER of unknown kind into a typed, checked signing key by trying one format
 * after another until one fits. A PKCS #8 key that carries a public key goes straight to the
 * Ed25519 version 2 path; other input is tried as RSA, then on the accepted curves, then as
 * Ed25519. Small DER helpers inspect the structure by hand where OpenSSL's parsers are more
 * lenient than the rules here. A failed attempt is an empty optional, and from_der turns a final
 * failure into one error after clearing OpenSSL's queue.
 */
#include "tls/server_signing_key.hpp"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <optional>

#include "tls/tls_error.hpp"

namespace qorin::tls {

namespace {

using UniqueDecoderContext =
    std::unique_ptr<OSSL_DECODER_CTX, OpensslDeleter<&OSSL_DECODER_CTX_free>>;
using Bytes = std::span<const unsigned char>;

// The order is the one signature_schemes() hands out, strongest hash first. The list holds PSS
// schemes because TLS 1.3 does not allow PKCS #1 v1.5 signatures in the handshake.
constexpr std::array rsa_schemes{
    SignatureScheme{0x0806, "rsa_pss_rsae_sha512"},
    SignatureScheme{0x0805, "rsa_pss_rsae_sha384"},
    SignatureScheme{0x0804, "rsa_pss_rsae_sha256"},
};
constexpr std::array p256_schemes{SignatureScheme{0x0403, "ecdsa_secp256r1_sha256"}};
constexpr std::array p384_schemes{SignatureScheme{0x0503, "ecdsa_secp384r1_sha384"}};
constexpr std::array ed25519_schemes{SignatureScheme{0x0807, "ed25519"}};

// One curve in the three forms it is compared in: `nid` against the PKCS #8 algorithm parameters,
// `oid_content` against the SEC 1 parameters, and `group_name` against the key OpenSSL has parsed.
// `oid_content` is only a view, so the array behind it needs static storage.
struct Curve {
    SigningKeyType type;
    int nid;
    const char* group_name;
    Bytes oid_content;  // the DER content octets of the curve's object identifier
};

constexpr std::array<unsigned char, 8> p256_oid{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::array<unsigned char, 5> p384_oid{0x2B, 0x81, 0x04, 0x00, 0x22};

const std::array<Curve, 2> accepted_curves{
    Curve{SigningKeyType::EcdsaP256, NID_X9_62_prime256v1, "prime256v1", p256_oid},
    Curve{SigningKeyType::EcdsaP384, NID_secp384r1, "secp384r1", p384_oid},
};

constexpr int min_rsa_modulus_bits = 2048;
constexpr int max_rsa_modulus_bits = 4096;
constexpr int max_rsa_exponent_bits = 33;  // the exponent stays below 2^33

struct DerElement {
    int tag;
    int tag_class;
    Bytes content;
};

// Splits the next DER element off `rest`.
std::optional<DerElement> next_der_element(Bytes& rest) {
    const unsigned char* cursor = rest.data();
    long length = 0;
    int tag = 0;
    int tag_class = 0;
    const int flags =
        ASN1_get_object(&cursor, &length, &tag, &tag_class, static_cast<long>(rest.size()));
    // Bit 0x80 reports a header that does not parse, including empty input or a length running
    // past the end; bit 0x01 reports an indefinite length, which DER forbids. Past this check the
    // element lies within `rest`, so the subspans below stay in bounds. On failure `rest` is left
    // as it was.
    if ((flags & 0x80) != 0 || (flags & 0x01) != 0)
        return std::nullopt;
    const auto header = static_cast<std::size_t>(cursor - rest.data());
    DerElement element{tag, tag_class, rest.subspan(header, static_cast<std::size_t>(length))};
    // For the bytes 02 01 00 04 ..., the header is 2 bytes and the length 1, so `rest` moves on by
    // 3 and starts at 04.
    rest = rest.subspan(header + static_cast<std::size_t>(length));
    return element;
}

// The fields of `der` when it is exactly one SEQUENCE, nothing before or after.
std::optional<Bytes> sole_sequence_fields(Bytes der) {
    // `der` is this function's own copy of the span, so after the call it holds whatever follows
    // the sequence, which must be nothing.
    auto outer = next_der_element(der);
    if (!outer || outer->tag != V_ASN1_SEQUENCE || !der.empty())
        return std::nullopt;
    return outer->content;
}

// OpenSSL derives a missing public key and trusts any named curve in the
// structure, so the SEC 1 ECPrivateKey is checked by hand: the public key must
// be present and the parameters, when present, must name `curve`.
bool sec1_key_fits(Bytes sec1, const Curve& curve) {
    auto sequence = sole_sequence_fields(sec1);
    if (!sequence)
        return false;
    Bytes fields = *sequence;
    auto version = next_der_element(fields);
    auto private_key = next_der_element(fields);
    if (!version || version->tag != V_ASN1_INTEGER || !private_key ||
        private_key->tag != V_ASN1_OCTET_STRING) {
        return false;
    }
    bool has_public_key = false;
    // Both remaining fields are optional in SEC 1: [0] holds the parameters and [1] the public
    // key. Without parameters, the curve rests on the PKCS #8 algorithm that ec_key_from_pkcs8
    // compares first.
    while (!fields.empty()) {
        auto field = next_der_element(fields);
        if (!field || field->tag_class != V_ASN1_CONTEXT_SPECIFIC)
            return false;
        if (field->tag == 0) {
            Bytes parameters = field->content;
            auto named_curve = next_der_element(parameters);
            // The four-iterator std::equal also compares lengths, so an identifier that merely
            // starts like the curve's does not match.
            if (!named_curve || named_curve->tag != V_ASN1_OBJECT || !parameters.empty() ||
                !std::equal(named_curve->content.begin(), named_curve->content.end(),
                            curve.oid_content.begin(), curve.oid_content.end())) {
                return false;
            }
        } else if (field->tag == 1) {
            has_public_key = true;
        }
    }
    return has_public_key;
}

std::optional<ServerSigningKey> no_key() {
    return std::nullopt;
}

UniquePkey rsa_from_pkcs1(Bytes der, OSSL_LIB_CTX* library) {
    EVP_PKEY* raw = nullptr;
    // The "type-specific" structure is PKCS #1 in the case of RSA; rsa_key_from handles PKCS #8
    // separately.
    UniqueDecoderContext decoder(OSSL_DECODER_CTX_new_for_pkey(
        &raw, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_KEYPAIR, library, nullptr));
    if (!decoder)
        return nullptr;
    const unsigned char* data = der.data();
    std::size_t remaining = der.size();
    const bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &remaining) == 1;
    // Ownership is taken before the result is looked at, so a key that decoded but has bytes left
    // over is freed on the early return.
    UniquePkey key(raw);
    if (!decoded || remaining != 0)
        return nullptr;
    return key;
}

bool rsa_limits_hold(EVP_PKEY* key) {
    const int modulus_bits = EVP_PKEY_get_bits(key);
    // The lower bound counts whole bytes, so a modulus a few bits short of
    // 2048 still passes.
    const int rounded_bits = (modulus_bits + 7) / 8 * 8;
    // 2041 bits round up to 2048 and pass, while 2040 stay 2040 and fail. The upper bound uses the
    // exact count, so 4097 bits fail.
    if (rounded_bits < min_rsa_modulus_bits || modulus_bits > max_rsa_modulus_bits)
        return false;

    // With a null pointer the getter allocates the number and leaves it to the caller to free,
    // hence the wrapper right after.
    BIGNUM* raw_exponent = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &raw_exponent) != 1)
        return false;
    UniqueBignum exponent(raw_exponent);
    UniqueBignum smallest(BN_new());
    if (!smallest || BN_set_word(smallest.get(), 65537) != 1)
        return false;
    // 65537 itself passes; 3 is odd but too small.
    return BN_is_odd(exponent.get()) == 1 && BN_cmp(exponent.get(), smallest.get()) >= 0 &&
           BN_num_bits(exponent.get()) <= max_rsa_exponent_bits;
}

UniquePkcs8 pkcs8_from_der(Bytes der) {
    const unsigned char* cursor = der.data();
    UniquePkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    // The parser moves `cursor` past what it consumed, so anything short of the end means trailing
    // bytes. A null result also steers the callers: ec_key_from goes on to SEC 1 and
    // ed25519_key_from to its version 2 path.
    if (!info || cursor != der.data() + der.size())
        return nullptr;
    return info;
}

// A bare SEC 1 key carries no algorithm; wrap it for `curve` and parse it as
// PKCS #8 again.
UniquePkcs8 pkcs8_from_sec1(Bytes sec1, const Curve& curve) {
    UniquePkcs8 info(PKCS8_PRIV_KEY_INFO_new());
    if (!info || sec1.empty())
        return nullptr;
    // The copy holds the private key: wiped when it is not handed over.
    struct OpensslKeyBytesDeleter {
        // OPENSSL_clear_free needs the length in order to wipe, and a unique_ptr does not remember
        // it.
        std::size_t size;
        void operator()(unsigned char* p) const noexcept { OPENSSL_clear_free(p, size); }
    };
    std::unique_ptr<unsigned char, OpensslKeyBytesDeleter> copy(
        static_cast<unsigned char*>(OPENSSL_memdup(sec1.data(), sec1.size())),
        OpensslKeyBytesDeleter{sec1.size()});
    if (!copy)
        return nullptr;
    // The curve goes in as the algorithm parameter, where parts_of finds it again. Ownership of
    // the copy passes only on success, so the release has to come after this check.
    if (PKCS8_pkey_set0(info.get(), OBJ_nid2obj(NID_X9_62_id_ecPublicKey), 0, V_ASN1_OBJECT,
                        OBJ_nid2obj(curve.nid), copy.get(), static_cast<int>(sec1.size())) != 1)
        return nullptr;
    copy.release();  // the key info owns the bytes now
    return info;
}

struct Pkcs8Parts {
    int algorithm_nid;
    int parameter_nid;  // NID_undef unless the parameters are an object identifier
    // A view into the key info it was read from; it must not be used after that object is freed.
    Bytes private_key;
};

Pkcs8Parts parts_of(const PKCS8_PRIV_KEY_INFO* info) {
    const ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* private_key = nullptr;
    int private_key_length = 0;
    const X509_ALGOR* algorithm_identifier = nullptr;
    PKCS8_pkey_get0(&algorithm, &private_key, &private_key_length, &algorithm_identifier, info);
    int parameter_type = V_ASN1_UNDEF;
    const void* parameter = nullptr;
    X509_ALGOR_get0(nullptr, &parameter_type, &parameter, algorithm_identifier);
    const int parameter_nid = parameter_type == V_ASN1_OBJECT
                                  ? OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameter))
                                  : NID_undef;
    return {OBJ_obj2nid(algorithm), parameter_nid,
            Bytes(private_key, static_cast<std::size_t>(private_key_length))};
}

std::optional<ServerSigningKey> make_key(UniquePkey key, SigningKeyType type) {
    return ServerSigningKey(std::move(key), type);
}

std::optional<ServerSigningKey> ec_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* info,
                                                  const Curve& curve, OSSL_LIB_CTX* library) {
    // The algorithm, the curve and the inner SEC 1 structure are checked before OpenSSL parses the
    // key, because afterwards a derived public key could not be told from one that was supplied.
    // The group name is then checked on the parsed key as well.
    const Pkcs8Parts parts = parts_of(info);
    if (parts.algorithm_nid != NID_X9_62_id_ecPublicKey || parts.parameter_nid != curve.nid ||
        !sec1_key_fits(parts.private_key, curve)) {
        return no_key();
    }
    UniquePkey key(EVP_PKCS82PKEY_ex(info, library, nullptr));
    char group[64] = {};
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       nullptr) != 1 ||
        std::string_view(group) != curve.group_name) {
        return no_key();
    }
    return make_key(std::move(key), curve.type);
}

std::optional<ServerSigningKey> rsa_key_from(Bytes der, OSSL_LIB_CTX* library) {
    UniquePkey key = rsa_from_pkcs1(der, library);
    if (!key) {
        UniquePkcs8 info = pkcs8_from_der(der);
        // This requires the plain RSA algorithm identifier. A key marked as RSA-PSS is turned
        // away, since the schemes in rsa_schemes are for plain RSA keys.
        if (!info || parts_of(info.get()).algorithm_nid != NID_rsaEncryption)
            return no_key();
        key.reset(EVP_PKCS82PKEY_ex(info.get(), library, nullptr));
    }
    // The PKCS #1 and PKCS #8 routes meet here, so the size and exponent limits hold for both.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || !rsa_limits_hold(key.get())) {
        return no_key();
    }
    return make_key(std::move(key), SigningKeyType::Rsa);
}

std::optional<ServerSigningKey> ec_key_from(Bytes der, const Curve& curve, OSSL_LIB_CTX* library) {
    // Once the input parses as PKCS #8 the answer is final, and SEC 1 is not tried.
    if (UniquePkcs8 info = pkcs8_from_der(der))
        return ec_key_from_pkcs8(info.get(), curve, library);
    // Wrapping does not look at the bytes, so input of another kind gets this far too;
    // sec1_key_fits turns it down inside ec_key_from_pkcs8.
    if (UniquePkcs8 wrapped = pkcs8_from_sec1(der, curve)) {
        return ec_key_from_pkcs8(wrapped.get(), curve, library);
    }
    return no_key();
}

bool der_equals(Bytes bytes, std::initializer_list<unsigned char> expected) {
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

// Whether `der` is a PKCS #8 structure that carries a public key, as a
// version 2 key may (RFC 5958). OpenSSL 3.0's parser refuses such a key,
// later ones take it and ignore the public key; so the server's own rules
// decide, before any parser sees it.
bool carries_public_key(Bytes der) {
    auto sequence = sole_sequence_fields(der);
    if (!sequence)
        return false;
    Bytes fields = *sequence;
    auto version = next_der_element(fields);
    auto algorithm = next_der_element(fields);
    auto private_key = next_der_element(fields);
    // These three tags tell PKCS #8 from the other formats. A PKCS #1 key has an INTEGER in second
    // place and a SEC 1 key an OCTET STRING, so SEC 1's own [1] public key is not mistaken for
    // this one. Malformed input also gives false and is left to the ordinary attempts.
    if (!version || version->tag != V_ASN1_INTEGER || !algorithm ||
        algorithm->tag != V_ASN1_SEQUENCE || !private_key ||
        private_key->tag != V_ASN1_OCTET_STRING) {
        return false;
    }
    while (!fields.empty()) {
        auto field = next_der_element(fields);
        if (!field)
            return false;
        if (field->tag_class == V_ASN1_CONTEXT_SPECIFIC && field->tag == 1)
            return true;
    }
    return false;
}

// A version 2 Ed25519 key, taken apart by hand: a public key that is not the
// private key's own makes the key invalid.
std::optional<ServerSigningKey> ed25519_from_pkcs8_v2(Bytes der, OSSL_LIB_CTX* library) {
    auto sequence = sole_sequence_fields(der);
    if (!sequence)
        return no_key();
    Bytes fields = *sequence;
    auto version = next_der_element(fields);
    auto algorithm = next_der_element(fields);
    auto wrapped_seed = next_der_element(fields);
    // Versions are encoded from zero, so the content 0x01 means version 2. The algorithm content
    // must match to the byte, which leaves no room for parameters.
    if (!version || version->tag != V_ASN1_INTEGER || !der_equals(version->content, {0x01}) ||
        !algorithm || algorithm->tag != V_ASN1_SEQUENCE ||
        !der_equals(algorithm->content, {0x06, 0x03, 0x2B, 0x65, 0x70}) || !wrapped_seed ||
        wrapped_seed->tag != V_ASN1_OCTET_STRING) {
        return no_key();
    }
    // The seed is wrapped twice: the outer OCTET STRING holds another one with the 32 bytes. With
    // its 2-byte header the inner element takes 34 bytes, and nothing may follow it.
    Bytes seed_field = wrapped_seed->content;
    auto seed = next_der_element(seed_field);
    if (!seed || seed->tag != V_ASN1_OCTET_STRING || seed->content.size() != 32 ||
        !seed_field.empty()) {
        return no_key();
    }
    // Building the key from the seed alone makes OpenSSL compute the public key, which gives the
    // loop below an independent value to compare with.
    UniquePkey key(EVP_PKEY_new_raw_private_key_ex(library, "ED25519", nullptr,
                                                   seed->content.data(), seed->content.size()));
    if (!key)
        return no_key();
    while (!fields.empty()) {
        auto field = next_der_element(fields);
        if (!field || field->tag_class != V_ASN1_CONTEXT_SPECIFIC)
            return no_key();
        if (field->tag != 1)
            continue;  // attributes
        std::array<unsigned char, 32> own_public{};
        std::size_t length = own_public.size();
        // The field is an implicitly tagged BIT STRING: one byte counting unused bits, which must
        // be 0, then the 32 key bytes, 33 in all. The size test comes first so that content[0]
        // exists.
        if (field->content.size() != 33 || field->content[0] != 0 ||
            EVP_PKEY_get_raw_public_key(key.get(), own_public.data(), &length) != 1 ||
            !std::equal(own_public.begin(), own_public.end(), field->content.begin() + 1)) {
            return no_key();
        }
    }
    return make_key(std::move(key), SigningKeyType::Ed25519);
}

std::optional<ServerSigningKey> ed25519_key_from(Bytes der, OSSL_LIB_CTX* library) {
    UniquePkcs8 info = pkcs8_from_der(der);
    if (!info)
        return ed25519_from_pkcs8_v2(der, library);
    // The algorithm is compared before conversion, so a PKCS #8 key of another type is refused
    // without being loaded.
    if (parts_of(info.get()).algorithm_nid != NID_ED25519)
        return no_key();
    UniquePkey key(EVP_PKCS82PKEY_ex(info.get(), library, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return no_key();
    return make_key(std::move(key), SigningKeyType::Ed25519);
}

}  // namespace

std::span<const SignatureScheme> signature_schemes_of(SigningKeyType type) {
    switch (type) {
        case SigningKeyType::Rsa:
            return rsa_schemes;
        case SigningKeyType::EcdsaP256:
            return p256_schemes;
        case SigningKeyType::EcdsaP384:
            return p384_schemes;
        case SigningKeyType::Ed25519:
            return ed25519_schemes;
    }
    // Reached only by a value outside the enumerators; the caller then gets an empty list.
    return {};
}

std::span<const SignatureScheme> ServerSigningKey::signature_schemes() const {
    return signature_schemes_of(type_);
}

qorinlib::Result<ServerSigningKey> ServerSigningKey::from_der(const PrivateKeyDer& der,
                                                              OSSL_LIB_CTX* library) {
    const Bytes bytes(der.der);
    std::optional<ServerSigningKey> key;
    if (carries_public_key(bytes)) {
        // Only an Ed25519 key may carry its public key.
        key = ed25519_from_pkcs8_v2(bytes, library);
    } else {
        // Each further attempt runs only while `key` is empty, so the first format that fits
        // decides the type.
        key = rsa_key_from(bytes, library);
        for (const Curve& curve : accepted_curves) {
            if (!key)
                key = ec_key_from(bytes, curve, library);
        }
        if (!key)
            key = ed25519_key_from(bytes, library);
    }
    // The failed attempts leave OpenSSL's decoding errors behind; the key's
    // error is the one description below.
    ERR_clear_error();
    if (!key)
        return general_tls_error("invalid private key");
    // The key handle has a single owner, so it is moved out of the optional.
    return std::move(*key);
}

}  // namespace qorin::tls
