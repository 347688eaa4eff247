// Handshakes of a real OpenSSL client against the real server configuration.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "handshake_harness.hpp"
#include "tls/tls_error.hpp"
#include "tls/tls_server_config.hpp"
#include "tls_test_support.hpp"

namespace qorin::tls {
namespace {

using namespace qorin::tls::testing;

const std::shared_ptr<const TlsServerConfig>& rsa_config() {
    static const UniquePkey key = rsa_test_key(2048);
    static const auto config = config_for(key.get());
    return config;
}

struct RefusalCase {
    const char* name;
    void (*configure_client)(SSL_CTX*);
    int alert;
    const char* alert_name;
    const char* server_error;
    // The server's key; an RSA-2048 key when null.
    UniquePkey (*make_key)() = nullptr;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase refusal_cases[] = {
    {"Tls12ClientWithoutVersionsExtension",
     [](SSL_CTX* c) { SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION); }, SSL_AD_PROTOCOL_VERSION,
     "ProtocolVersion",
     "peer is incompatible: Server requires TLS1.3, but client omitted versions ext"},
    {"Tls11Client",
     [](SSL_CTX* c) {
         SSL_CTX_set_security_level(c, 0);
         SSL_CTX_set_cipher_list(c, "DEFAULT@SECLEVEL=0");
         SSL_CTX_set_min_proto_version(c, TLS1_1_VERSION);
         SSL_CTX_set_max_proto_version(c, TLS1_1_VERSION);
     },
     SSL_AD_PROTOCOL_VERSION, "ProtocolVersion",
     "peer is incompatible: Client does not support TLSv1_2"},
    {"NoCommonSuite", [](SSL_CTX* c) { SSL_CTX_set_ciphersuites(c, "TLS_AES_128_CCM_SHA256"); },
     SSL_AD_HANDSHAKE_FAILURE, "HandshakeFailure",
     "peer is incompatible: no ciphersuites in common"},
    {"NoCommonGroup", [](SSL_CTX* c) { SSL_CTX_set1_groups_list(c, "X448:ffdhe2048"); },
     SSL_AD_HANDSHAKE_FAILURE, "HandshakeFailure",
     "peer is incompatible: no kx group overlap with client"},
    {"OnlyPkcs1SignatureSchemes",
     [](SSL_CTX* c) { SSL_CTX_set1_sigalgs_list(c, "rsa_pkcs1_sha256:rsa_pkcs1_sha384"); },
     SSL_AD_HANDSHAKE_FAILURE, "HandshakeFailure",
     "peer is incompatible: no overlapping sigschemes"},
    // A web browser's schemes (Chromium's list, in its order) against an
    // Ed25519 certificate: the lines the README tells browser users about.
    {"BrowserSchemesAgainstEd25519",
     [](SSL_CTX* c) {
         SSL_CTX_set1_sigalgs_list(c,
                                   "ecdsa_secp256r1_sha256:rsa_pss_rsae_sha256:rsa_pkcs1_sha256:"
                                   "ecdsa_secp384r1_sha384:rsa_pss_rsae_sha384:rsa_pkcs1_sha384:"
                                   "rsa_pss_rsae_sha512:rsa_pkcs1_sha512");
     },
     SSL_AD_HANDSHAKE_FAILURE, "HandshakeFailure",
     "peer is incompatible: no overlapping sigschemes", [] { return generate_key("ED25519"); }},
};

class TlsRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TlsRefusals, SendTheAlertAndReportTheReason) {
    const RefusalCase& c = GetParam();
    LogCapture log;
    TestClient client;
    c.configure_client(client.context());
    const UniquePkey own_key = c.make_key ? c.make_key() : nullptr;
    const auto config = own_key ? config_for(own_key.get()) : rsa_config();
    Handshake handshake(*config, client);
    const HandshakeOutcome outcome = handshake.run();
    EXPECT_FALSE(outcome.client_ok);
    EXPECT_FALSE(outcome.server_ok);
    EXPECT_EQ(outcome.alert_at_client, c.alert);
    EXPECT_EQ(outcome.server_error, c.server_error);
    EXPECT_NE(log.since_mark().find(std::string("WARN Sending fatal alert ") + c.alert_name + "\n"),
              std::string::npos)
        << log.since_mark();
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsRefusals, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hand-built hellos whose versions no real client sends: every one is
// refused with protocol_version, whatever its legacy version.
struct VersionCase {
    const char* name;
    std::uint16_t legacy_version;
    std::vector<std::uint16_t> versions;
    const char* server_error;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

const VersionCase version_cases[] = {
    {"SupportedVersionsListingOnlyTls12",
     0x0303,
     {0x0303},
     "peer is incompatible: TLS1.2 not offered/enabled"},
    {"Ssl3LegacyVersionOfferingTls13", 0x0300, {0x0304}, "bad legacy version"},
    {"Ssl2LegacyVersionOfferingTls13", 0x0200, {0x0304}, "bad legacy version"},
    {"LegacyVersion0002OfferingTls13", 0x0002, {0x0304}, "bad legacy version"},
    {"LegacyVersion0000OfferingTls13", 0x0000, {0x0304}, "bad legacy version"},
};

class TlsVersionRefusals : public ::testing::TestWithParam<VersionCase> {};

TEST_P(TlsVersionRefusals, SendProtocolVersion) {
    const VersionCase& c = GetParam();
    LogCapture log;
    TestClient client;
    Handshake handshake(*rsa_config(), client);
    HelloFields hello;
    hello.legacy_version = c.legacy_version;
    hello.versions = c.versions;
    const ServerAnswer answer =
        parse_server_answer(handshake.exchange_raw(client_hello_record(hello)));
    EXPECT_EQ(answer.alert, SSL_AD_PROTOCOL_VERSION);
    EXPECT_EQ(session_error(handshake.server()).display(), c.server_error);
    EXPECT_NE(log.since_mark().find("WARN Sending fatal alert ProtocolVersion\n"),
              std::string::npos)
        << log.since_mark();
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsVersionRefusals, ::testing::ValuesIn(version_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsNegotiation, ClientSuitePreferenceWins) {
    for (const char* suites : {"TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384",
                               "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256"}) {
        TestClient client;
        SSL_CTX_set_ciphersuites(client.context(), suites);
        Handshake handshake(*rsa_config(), client);
        ASSERT_TRUE(handshake.run().server_ok);
        const std::string first(suites, std::string_view(suites).find(':'));
        EXPECT_EQ(SSL_CIPHER_get_name(SSL_get_current_cipher(handshake.server())), first);
    }
}

struct GroupCase {
    const char* name;
    std::vector<std::uint16_t> groups;
    std::vector<std::uint16_t> key_shares;
    bool hello_retry;
    std::uint16_t chosen;
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::uint16_t x25519 = 0x001D, p256 = 0x0017, p384 = 0x0018, x448 = 0x001E;

const GroupCase group_cases[] = {
    {"ServerOrderAmongSeveralShares", {p384, p256, x25519}, {p384, p256, x25519}, false, x25519},
    {"ServerOrderWithoutX25519", {p384, p256}, {p384, p256}, false, p256},
    {"OnlyShareWinsWithoutRetry", {x25519, p384}, {p384}, false, p384},
    {"RetryForFirstServerGroupListed", {x448, p384, p256}, {x448}, true, p256},
};

class TlsGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(TlsGroups, ServerPreferenceDecides) {
    const GroupCase& c = GetParam();
    TestClient client;
    Handshake handshake(*rsa_config(), client);
    HelloFields hello;
    hello.groups = c.groups;
    hello.key_shares = c.key_shares;
    const ServerAnswer answer =
        parse_server_answer(handshake.exchange_raw(client_hello_record(hello)));
    ASSERT_FALSE(answer.alert);
    EXPECT_EQ(answer.hello_retry, c.hello_retry);
    EXPECT_EQ(answer.group, c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsGroups, ::testing::ValuesIn(group_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsNegotiation, HelloRetryRequestCompletesWithARealClient) {
    TestClient client;
    SSL_CTX_set1_groups_list(client.context(), "X448:P-256");
    Handshake handshake(*rsa_config(), client);
    const HandshakeOutcome outcome = handshake.run();
    ASSERT_TRUE(outcome.client_ok && outcome.server_ok) << outcome.server_error;
    EXPECT_EQ(handshake.server_hellos().size(), 2u);  // the retry request, then the hello
    EXPECT_EQ(SSL_get_negotiated_group(handshake.client()), NID_X9_62_prime256v1);
}

TEST(TlsNegotiation, SecondHelloWithoutTheRequestedShareIsRefused) {
    TestClient client;
    Handshake handshake(*rsa_config(), client);
    HelloFields hello;
    hello.groups = {x448, p256};
    hello.key_shares = {x448};
    ASSERT_TRUE(
        parse_server_answer(handshake.exchange_raw(client_hello_record(hello))).hello_retry);
    const std::string answer = handshake.exchange_raw(client_hello_record(hello));
    EXPECT_EQ(parse_server_answer(answer).alert, SSL_AD_ILLEGAL_PARAMETER);
}

struct SchemeCase {
    const char* name;
    UniquePkey (*make_key)();
    const char* client_schemes;
    int hash_nid;
    int signature_nid;
};

void PrintTo(const SchemeCase& c, std::ostream* os) {
    *os << c.name;
}

const SchemeCase scheme_cases[] = {
    {"RsaTakesSha512WhenOffered", [] { return rsa_test_key(2048); },
     "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512", NID_sha512, NID_rsassaPss},
    {"RsaNeverPkcs1", [] { return rsa_test_key(2048); }, "rsa_pkcs1_sha256:rsa_pss_rsae_sha256",
     NID_sha256, NID_rsassaPss},
    {"P256", [] { return generate_ec_key("P-256"); },
     "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256", NID_sha256, NID_X9_62_id_ecPublicKey},
    {"P384", [] { return generate_ec_key("P-384"); },
     "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384", NID_sha384, NID_X9_62_id_ecPublicKey},
    {"Ed25519", [] { return generate_key("ED25519"); }, "rsa_pss_rsae_sha256:ed25519", NID_undef,
     NID_ED25519},
};

class TlsSignatureSchemes : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(TlsSignatureSchemes, KeySignsWithTheServersChoice) {
    const SchemeCase& c = GetParam();
    const UniquePkey key = c.make_key();
    const auto config = config_for(key.get());
    TestClient client;
    SSL_CTX_set1_sigalgs_list(client.context(), c.client_schemes);
    Handshake handshake(*config, client);
    const HandshakeOutcome outcome = handshake.run();
    ASSERT_TRUE(outcome.client_ok && outcome.server_ok) << outcome.server_error;
    int hash = 0;
    int signature = 0;
    SSL_get_peer_signature_nid(handshake.client(), &hash);
    SSL_get_peer_signature_type_nid(handshake.client(), &signature);
    EXPECT_EQ(hash, c.hash_nid);
    EXPECT_EQ(signature, c.signature_nid);
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsSignatureSchemes, ::testing::ValuesIn(scheme_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsCredential, ChainIsSentInFileOrder) {
    const UniquePkey key = generate_ec_key("P-256");
    const UniquePkey other = generate_ec_key("P-256");
    const CertificateChain chain{self_signed_certificate(key.get(), "leaf"),
                                 self_signed_certificate(other.get(), "second"),
                                 self_signed_certificate(other.get(), "third")};
    const auto config = build_tls_server_config(chain, PrivateKeyDer{pkcs8_der(key.get())});
    ASSERT_TRUE(config.ok()) << config.error().text;
    TestClient client;
    Handshake handshake(*config.value(), client);
    ASSERT_TRUE(handshake.run().client_ok);
    STACK_OF(X509)* sent = SSL_get_peer_cert_chain(handshake.client());
    ASSERT_EQ(sk_X509_num(sent), 3);
    for (int i = 0; i < 3; ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(sk_X509_value(sent, i), &der);
        EXPECT_EQ(DerBytes(der, der + length), chain[static_cast<std::size_t>(i)]);
        OPENSSL_free(der);
    }
}

TEST(TlsResumption, TicketResumesOnceThenFullHandshake) {
    const UniquePkey key = generate_ec_key("P-256");
    const auto config = config_for(key.get());
    TestClient client;

    Handshake first(*config, client);
    ASSERT_TRUE(first.run().client_ok);
    ASSERT_EQ(first.receive_tickets(client), 1u);
    SSL_SESSION* ticket = client.tickets().front().get();
    EXPECT_EQ(SSL_SESSION_get_ticket_lifetime_hint(ticket), 86400u);
    EXPECT_EQ(SSL_SESSION_get_max_early_data(ticket), 0u);

    Handshake resumed(*config, client);
    SSL_set_session(resumed.client(), ticket);
    ASSERT_TRUE(resumed.run().client_ok);
    EXPECT_TRUE(SSL_session_reused(resumed.client()));
    EXPECT_EQ(resumed.receive_tickets(client), 2u);  // one more ticket per handshake

    Handshake reused(*config, client);
    SSL_set_session(reused.client(), ticket);
    const HandshakeOutcome outcome = reused.run();
    ASSERT_TRUE(outcome.client_ok && outcome.server_ok) << outcome.server_error;
    EXPECT_FALSE(SSL_session_reused(reused.client()));
}

struct TicketCase {
    const char* name;
    std::optional<std::vector<std::uint8_t>> psk_modes;
    std::size_t tickets;
};

void PrintTo(const TicketCase& c, std::ostream* os) {
    *os << c.name;
}

const TicketCase ticket_cases[] = {
    {"PskDheKeOffered", std::vector<std::uint8_t>{0, 1}, 1},
    {"OnlyPskKe", std::vector<std::uint8_t>{0}, 0},
    {"NoPskModes", std::nullopt, 0},
};

class TlsTickets : public ::testing::TestWithParam<TicketCase> {};

TEST_P(TlsTickets, OnlyForClientsOfferingPskDheKe) {
    const TicketCase& c = GetParam();
    TestClient client;
    Handshake handshake(*rsa_config(), client);
    HelloFields hello;
    hello.psk_modes = c.psk_modes;
    ASSERT_FALSE(parse_server_answer(handshake.exchange_raw(client_hello_record(hello))).alert);
    EXPECT_EQ(SSL_get_num_tickets(handshake.server()), c.tickets);
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsTickets, ::testing::ValuesIn(ticket_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsLibraryRecords, FatalAlertFromClientIsLoggedAndReported) {
    LogCapture log;
    TestClient client;
    // Verification against an empty trust store makes the client refuse the
    // self-signed certificate with a fatal alert.
    SSL_CTX_set_verify(client.context(), SSL_VERIFY_PEER, nullptr);
    Handshake handshake(*rsa_config(), client);
    const HandshakeOutcome outcome = handshake.run();
    EXPECT_FALSE(outcome.server_ok);
    EXPECT_EQ(outcome.server_error, "received fatal alert: UnknownCa");
    EXPECT_NE(log.since_mark().find("ERROR TLS alert received: Alert {\n"
                                    "    level: Fatal,\n"
                                    "    description: UnknownCa,\n"
                                    "}\n"),
              std::string::npos)
        << log.since_mark();
}

TEST(TlsLibraryRecords, CloseNotifyIsNeverLogged) {
    LogCapture log;
    TestClient client;
    Handshake handshake(*rsa_config(), client);
    ASSERT_TRUE(handshake.run().server_ok);
    ASSERT_GE(SSL_shutdown(handshake.client()), 0);
    char byte = 0;
    EXPECT_EQ(SSL_read(handshake.server(), &byte, 1), 0);
    EXPECT_EQ(SSL_get_error(handshake.server(), 0), SSL_ERROR_ZERO_RETURN);
    ASSERT_GE(SSL_shutdown(handshake.server()), 0);
    EXPECT_EQ(log.since_mark(), "");
}

}  // namespace
}  // namespace qorin::tls
