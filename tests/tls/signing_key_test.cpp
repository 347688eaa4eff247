/*
 * Feeds DER-encoded private keys to ServerSigningKey::from_der and checks which are accepted, as
 * what type, and with what error text the rest are refused. A parameterized suite walks key_cases,
 * building each key only when its test runs; one more test varies the public key carried inside
 * PKCS #8 structures. Shared helpers make or load the keys, except for one Ed25519 form that is
 * assembled here byte by byte.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "tls/server_signing_key.hpp"
#include "tls_test_support.hpp"

namespace qorin::tls {
namespace {

using testing::generate_ec_key;
using testing::generate_key;
using testing::pkcs8_der;
using testing::rsa_test_key;
using testing::traditional_der;

struct KeyCase {
    const char* name;
    // Called in the test body, so setting up the table neither generates a key nor reads a key
    // file.
    std::function<DerBytes()> make_der;
    std::optional<SigningKeyType> accepted_as;  // nullopt: refused
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// A version 2 PKCS #8 Ed25519 key that carries its public key.
// g++ 12 at -O3 reports the inserts below as a memcpy outside the 16-byte
// prefix (-Warray-bounds, -Wstringop-overread): known false positives of that
// release for std::vector::insert into a vector that has to grow.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
DerBytes ed25519_pkcs8_v2(bool own_public_key = true) {
    UniquePkey key = generate_key("ED25519");
    unsigned char seed[32];
    unsigned char public_key[32];
    // An in and out parameter: the buffer's capacity going in, the key's size coming out, hence
    // the reset before the second call.
    std::size_t length = sizeof seed;
    EVP_PKEY_get_raw_private_key(key.get(), seed, &length);
    length = sizeof public_key;
    EVP_PKEY_get_raw_public_key(key.get(), public_key, &length);
    // The outer length 0x51 is 81 bytes: 3 for the version, 7 for the algorithm, 36 for the
    // wrapped seed and 35 for the public key appended below. Changing the size of a part means
    // changing this byte too.
    DerBytes der{0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    der.insert(der.end(), seed, seed + 32);
    // Context tag [1] with 33 bytes of content: a zero count of unused bits, then the 32-byte key.
    der.insert(der.end(), {0x81, 0x21, 0x00});
    der.insert(der.end(), public_key, public_key + 32);
    // One flipped bit leaves the structure well formed, but the public key no longer belongs to
    // the seed.
    if (!own_public_key)
        der.back() ^= 1;
    return der;
}
#pragma GCC diagnostic pop

// The RSA sizes bracket limits counted in whole bytes: 2040 bits are 255 bytes and refused, 2044
// round up to 256 and pass, 4096 are 512 and pass, 4104 are 513 and refused. The large exponent is
// 2^33 + 1. An empty last member is nullopt.
const KeyCase key_cases[] = {
    {"Rsa1024Refused", [] { return pkcs8_der(rsa_test_key(1024).get()); }, {}},
    {"Rsa2040Refused", [] { return pkcs8_der(rsa_test_key(2040).get()); }, {}},
    {"Rsa2044RoundsUpToWholeBytes", [] { return pkcs8_der(rsa_test_key(2044).get()); },
     SigningKeyType::Rsa},
    {"Rsa2048Pkcs8", [] { return pkcs8_der(rsa_test_key(2048).get()); }, SigningKeyType::Rsa},
    {"Rsa2048Pkcs1", [] { return traditional_der(rsa_test_key(2048).get()); }, SigningKeyType::Rsa},
    {"Rsa3072", [] { return pkcs8_der(rsa_test_key(3072).get()); }, SigningKeyType::Rsa},
    {"Rsa4096", [] { return pkcs8_der(rsa_test_key(4096).get()); }, SigningKeyType::Rsa},
    {"Rsa4104Refused", [] { return pkcs8_der(rsa_test_key(4104).get()); }, {}},
    {"RsaExponent3Refused", [] { return pkcs8_der(rsa_test_key(2048, 3).get()); }, {}},
    {"RsaExponent2To33Refused",
     [] { return pkcs8_der(rsa_test_key(2048, 8589934593UL).get()); },
     {}},
    {"P256Pkcs8", [] { return pkcs8_der(generate_ec_key("P-256").get()); },
     SigningKeyType::EcdsaP256},
    {"P256BareSec1", [] { return traditional_der(generate_ec_key("P-256").get()); },
     SigningKeyType::EcdsaP256},
    {"P384Pkcs8", [] { return pkcs8_der(generate_ec_key("P-384").get()); },
     SigningKeyType::EcdsaP384},
    {"P384BareSec1", [] { return traditional_der(generate_ec_key("P-384").get()); },
     SigningKeyType::EcdsaP384},
    {"P256WithoutPublicKeyRefused",
     [] { return testing::sec1_der_without_public_key(generate_ec_key("P-256").get()); },
     {}},
    {"P521Pkcs8Refused", [] { return pkcs8_der(generate_ec_key("P-521").get()); }, {}},
    {"P521BareSec1Refused", [] { return traditional_der(generate_ec_key("P-521").get()); }, {}},
    {"Ed25519Pkcs8V1", [] { return pkcs8_der(generate_key("ED25519").get()); },
     SigningKeyType::Ed25519},
    {"Ed25519Pkcs8V2", [] { return ed25519_pkcs8_v2(); }, SigningKeyType::Ed25519},
    {"Ed25519Pkcs8V2ForeignPublicKeyRefused", [] { return ed25519_pkcs8_v2(false); }, {}},
    {"Ed448Refused", [] { return pkcs8_der(generate_key("ED448").get()); }, {}},
    {"NotDerRefused",
     [] {
         return DerBytes{'k', 'e', 'y'};
     },
     {}},
};

class TlsSigningKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TlsSigningKeys, AcceptsOnlyTheKeyTable) {
    const KeyCase& c = GetParam();
    auto key = ServerSigningKey::from_der(PrivateKeyDer{c.make_der()});
    if (c.accepted_as) {
        // Has to be an ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(key.ok()) << key.error().display();
        EXPECT_EQ(key->type(), *c.accepted_as);
    } else {
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().display(), "invalid private key");
        EXPECT_EQ(key.error().diagnostic(),
                  R"(Custom { kind: InvalidData, error: General("invalid private key") })");
    }
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Tls, TlsSigningKeys, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the OpenSSL release's own parser makes of a PKCS #8 key that
// carries a public key: only a version 2 Ed25519 key with its own is taken.
TEST(TlsSigningKeys, Pkcs8PublicKeysFollowTheServersRules) {
    // Two keys of each kind, so that a foreign public key has the right algorithm and differs only
    // in value.
    const UniquePkey ed25519 = generate_key("ED25519");
    const UniquePkey other_ed25519 = generate_key("ED25519");
    const UniquePkey p256 = generate_ec_key("P-256");
    const UniquePkey other_p256 = generate_ec_key("P-256");
    const struct {
        const char* name;
        DerBytes der;
        bool accepted;
    } cases[] = {
        {"Ed25519 v2, own public key",
         testing::pkcs8_der_with_public_key(ed25519.get(), ed25519.get()), true},
        {"Ed25519 v2, foreign public key",
         testing::pkcs8_der_with_public_key(ed25519.get(), other_ed25519.get()), false},
        {"Ed25519 v1 with a public key",
         testing::pkcs8_der_with_public_key(ed25519.get(), ed25519.get(), 0), false},
        {"P-256 v2, foreign public key",
         testing::pkcs8_der_with_public_key(p256.get(), other_p256.get()), false},
        {"P-256 v2, own public key", testing::pkcs8_der_with_public_key(p256.get(), p256.get()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = ServerSigningKey::from_der(PrivateKeyDer{c.der});
        EXPECT_EQ(key.ok(), c.accepted);
        if (!key.ok()) {
            EXPECT_EQ(key.error().display(), "invalid private key");
        }
    }
}

}  // namespace
}  // namespace qorin::tls
