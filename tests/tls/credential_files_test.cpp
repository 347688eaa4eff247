#include "tls/credential_files.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "process.hpp"
#include "tls_test_support.hpp"

namespace qorin::tls {
namespace {

using qorin::testing::TempDir;
using testing::pem_section;

const DerBytes leaf{'l', 'e', 'a', 'f'};
const DerBytes ca1{'c', 'a', '1'};
const DerBytes ca2{'c', 'a', '2'};
const DerBytes pkcs8{'p', 'k', '8'};
const DerBytes pkcs1{'p', 'k', '1'};

TEST(PemCredentialFiles, OneFileServesAsCertificateAndKey) {
    TempDir dir;
    const auto both =
        dir.write("both.pem", pem_section("CERTIFICATE", leaf) + pem_section("PRIVATE KEY", pkcs8));
    EXPECT_EQ(load_certificate_chain(both.string()).value(), CertificateChain{leaf});
    EXPECT_EQ(load_private_key(both.string()).value().der, pkcs8);
}

TEST(PemCredentialFiles, ChainKeepsFileOrderAndOnlyCertificates) {
    TempDir dir;
    const auto certs = dir.write(
        "chain.pem", "leaf follows\n" + pem_section("CERTIFICATE", leaf) +
                         pem_section("RSA PRIVATE KEY", pkcs1) + "issuer follows\n" +
                         pem_section("CERTIFICATE", ca1) + pem_section("CERTIFICATE", ca2) + "end");
    EXPECT_EQ(load_certificate_chain(certs.string()).value(), (CertificateChain{leaf, ca1, ca2}));
}

TEST(PemCredentialFiles, KeyIsTheOnePkcs8SectionAmongOthers) {
    TempDir dir;
    const auto key = dir.write("key.pem", pem_section("CERTIFICATE", leaf) +
                                              pem_section("RSA PRIVATE KEY", pkcs1) +
                                              pem_section("PRIVATE KEY", pkcs8));
    EXPECT_EQ(load_private_key(key.string()).value().der, pkcs8);
}

TEST(PemCredentialFiles, CertificateFileWithoutCertificatesGivesEmptyChain) {
    TempDir dir;
    EXPECT_TRUE(load_certificate_chain(dir.write("empty.pem", "").string()).value().empty());
    EXPECT_TRUE(
        load_certificate_chain(dir.write("key.pem", pem_section("PRIVATE KEY", pkcs8)).string())
            .value()
            .empty());
}

struct StopCase {
    const char* name;
    std::string cert_file;  // empty: the certificate is not loaded
    std::string key_file;
    std::string stop;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

const StopCase stop_cases[] = {
    {"KeyOnlyAsPkcs1", "", pem_section("RSA PRIVATE KEY", pkcs1), "Expected a single private key"},
    {"KeyOnlyAsSec1", "", pem_section("EC PRIVATE KEY", pkcs1), "Expected a single private key"},
    {"EncryptedKey", "", pem_section("ENCRYPTED PRIVATE KEY", pkcs8),
     "Expected a single private key"},
    {"TwoKeys", "", pem_section("PRIVATE KEY", pkcs8) + pem_section("PRIVATE KEY", pkcs8),
     "Expected a single private key"},
    {"EmptyKeyFile", "", "", "Expected a single private key"},
    {"KeyFileNotPem", "", "-----BEGIN PRIVATE KEY-----\nab c\n-----END PRIVATE KEY-----\n",
     "Failed to parse key.pem: Custom { kind: InvalidData, error: InvalidByte(2, 32) }"},
    {"CertificateSectionUnfinished", "-----BEGIN CERTIFICATE-----\nTWFu\n", "",
     R"(Failed to parse cert.pem: Custom { kind: InvalidData, error: "section end \"-----END CERTIFICATE-----\" missing" })"},
};

class PemCredentialStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(PemCredentialStops, StopWithTheMessageAndError) {
    const StopCase& c = GetParam();
    TempDir dir;
    const std::string failure =
        !c.cert_file.empty()
            ? load_certificate_chain(dir.write("cert.pem", c.cert_file).string()).error().text
            : load_private_key(dir.write("key.pem", c.key_file).string()).error().text;
    EXPECT_EQ(failure, c.stop);
}

INSTANTIATE_TEST_SUITE_P(Pem, PemCredentialStops, ::testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PemCredentialFiles, UnreadableFilesStopWithTheSystemError) {
    TempDir dir;
    const auto chain = load_certificate_chain(dir.path().string());
    ASSERT_FALSE(chain.ok());
    EXPECT_EQ(
        chain.error().text,
        R"(Failed to read cert: Os { code: 21, kind: IsADirectory, message: "Is a directory" })");
    const auto key = load_private_key(dir.path().string());
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(key.error().text.starts_with("Failed to read key: Os { code: 21,"));
}

}  // namespace
}  // namespace qorin::tls
