// Start-up stops of the real binary caused by the credential files.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "process.hpp"
#include "tls_test_support.hpp"

namespace qorin::tls {
namespace {

using namespace qorin::tls::testing;
using qorin::testing::ProcessResult;
using qorin::testing::TempDir;

// Runs the server in `dir`, where the binary resolves its relative credential
// paths and its log directory; the target is never reached because every case
// stops before the listener exists.
ProcessResult run_server_in(const TempDir& dir) {
    return qorin::testing::run_to_end(
        qorin::testing::server_binary(),
        {"-l", "127.0.0.1:0", "-t", "127.0.0.1:9", "-c", "cert.pem", "-k", "key.pem"}, dir.path(),
        std::chrono::seconds(60));
}

struct StartupCase {
    const char* name;
    void (*prepare)(const TempDir&);
    const char* diagnostic;  // the last line on standard error
};

void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

// A certificate signed with `cert_key` and `key` as the private key.
void write_pair(const TempDir& dir, const UniquePkey& cert_key, const UniquePkey& key) {
    dir.write("cert.pem", pem_section("CERTIFICATE", self_signed_certificate(cert_key.get())));
    dir.write("key.pem", pem_section("PRIVATE KEY", pkcs8_der(key.get())));
}

// A certificate and the private key that belongs to it.
void write_matching_pair(const TempDir& dir, const UniquePkey& key) {
    write_pair(dir, key, key);
}

// A certificate for `key`, and `key` as a version 2 PKCS #8 key that carries
// the public key of `other`.
void write_key_with_foreign_public_key(const TempDir& dir, const UniquePkey& key,
                                       const UniquePkey& other) {
    dir.write("cert.pem", pem_section("CERTIFICATE", self_signed_certificate(key.get())));
    dir.write("key.pem",
              pem_section("PRIVATE KEY", pkcs8_der_with_public_key(key.get(), other.get())));
}

const StartupCase startup_cases[] = {
    {"CertificateNotBase64",
     [](const TempDir& dir) {
         dir.write("cert.pem", "-----BEGIN CERTIFICATE-----\nTW\tF\n-----END CERTIFICATE-----\n");
         dir.write("key.pem", "");
     },
     "Failed to parse cert.pem: Custom { kind: InvalidData, error: InvalidByte(2, 9) }"},
    {"NoPkcs8Key",
     [](const TempDir& dir) {
         const UniquePkey key = generate_ec_key("P-256");
         dir.write("cert.pem", pem_section("CERTIFICATE", self_signed_certificate(key.get())));
         dir.write("key.pem", pem_section("EC PRIVATE KEY", traditional_der(key.get())));
     },
     "Expected a single private key"},
    {"Rsa1024Key", [](const TempDir& dir) { write_matching_pair(dir, rsa_test_key(1024)); },
     R"(Invalid cert/key: General("invalid private key"))"},
    {"P521Key", [](const TempDir& dir) { write_matching_pair(dir, generate_ec_key("P-521")); },
     R"(Invalid cert/key: General("invalid private key"))"},
    {"KeyNotOfTheCertificate",
     [](const TempDir& dir) {
         write_pair(dir, generate_ec_key("P-256"), generate_ec_key("P-256"));
     },
     R"(Invalid cert/key: General("key values mismatch"))"},
    {"KeyOfAnotherTypeThanTheCertificate",
     [](const TempDir& dir) { write_pair(dir, generate_ec_key("P-256"), generate_key("ED25519")); },
     R"(Invalid cert/key: General("no certificate assigned"))"},
    {"EmptyChain",
     [](const TempDir& dir) {
         const UniquePkey key = generate_ec_key("P-256");
         dir.write("cert.pem", "no certificate here\n");
         dir.write("key.pem", pem_section("PRIVATE KEY", pkcs8_der(key.get())));
     },
     R"(Invalid cert/key: General("no certificate assigned"))"},
    // Refused before OpenSSL parses them, since OpenSSL 3.5's parser would
    // take them and ignore the public key.
    {"Ed25519Pkcs8V2ForeignPublicKey",
     [](const TempDir& dir) {
         write_key_with_foreign_public_key(dir, generate_key("ED25519"), generate_key("ED25519"));
     },
     R"(Invalid cert/key: General("invalid private key"))"},
    {"P256Pkcs8V2ForeignPublicKey",
     [](const TempDir& dir) {
         write_key_with_foreign_public_key(dir, generate_ec_key("P-256"), generate_ec_key("P-256"));
     },
     R"(Invalid cert/key: General("invalid private key"))"},
    {"CertificateNotDer",
     [](const TempDir& dir) {
         const UniquePkey key = generate_ec_key("P-256");
         dir.write("cert.pem", pem_section("CERTIFICATE", DerBytes{'n', 'o', 't'}));
         dir.write("key.pem", pem_section("PRIVATE KEY", pkcs8_der(key.get())));
     },
     nullptr},
};

class TlsStartupStops : public ::testing::TestWithParam<StartupCase> {};

TEST_P(TlsStartupStops, EndWithStatus101AndTheDiagnostic) {
    const StartupCase& c = GetParam();
    TempDir dir;
    c.prepare(dir);
    const ProcessResult result = run_server_in(dir);
    EXPECT_EQ(result.exit_status, 101) << result.err;
    if (c.diagnostic != nullptr) {
        EXPECT_TRUE(result.err.ends_with(std::string("\n") + c.diagnostic + "\n") ||
                    result.err.find(std::string("\n") + c.diagnostic + "\nnote:") !=
                        std::string::npos)
            << result.err;
    } else {
        EXPECT_NE(result.err.find("\nInvalid cert/key: General(\""), std::string::npos)
            << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsStartupStops, ::testing::ValuesIn(startup_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorin::tls
