// Reloading the certificate and key on SIGHUP, through the real binary: what
// clients see before and after, a relay that runs across the reload, tickets
// that outlive it, and broken files that leave the old credentials in service.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"
#include "worker_threads.hpp"

namespace qorin::testing {
namespace {

namespace fs = std::filesystem;

// Reads the first PEM certificate in the file and encodes it again as DER, the form in which a
// client gives the server's certificate, so the two compare byte for byte. A file that cannot be
// opened or holds no PEM certificate gives an empty string, which a caller has to rule out before
// comparing.
std::string certificate_der(const fs::path& pem_file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem_file.c_str(), "r"), BIO_free);
    if (!bio)
        return {};
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate)
        return {};
    unsigned char* der = nullptr;
    // With der null on entry, i2d_X509 allocates the buffer and stores its address there. The
    // buffer then belongs to this function, which copies it into the string before freeing it.
    const int length = i2d_X509(certificate.get(), &der);
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// The certificate a fresh client is shown, after a round trip through the relay.
std::string certificate_seen(std::uint16_t port) {
    TlsTestClient client(port);
    // Each failure returns its own text in place of DER bytes, so a caller's comparison fails with
    // the reason in its message.
    if (!client.handshake())
        return "handshake failed: " + client.failure();
    if (client.exchange("ping", 4) != "ping")
        return "no echo";
    // A clean end, so that the only Error lines are the ones a test looks for.
    if (!client.send_close_notify() || client.read_to_end() != "")
        return "no clean end";
    return client.server_certificate_der();
}

// Overwrites the files at the paths the server was started with, in two steps. For a moment the
// certificate and key do not match, so ask for the reload only once this has returned.
void install(const Credentials& from, const Credentials& to) {
    fs::copy_file(from.cert, to.cert, fs::copy_options::overwrite_existing);
    fs::copy_file(from.key, to.key, fs::copy_options::overwrite_existing);
}

// Sends the reload request and waits for its `count`-th outcome line.
bool request_reload(RunningServer& server, std::string_view outcome, std::size_t count) {
    // A zero from kill only means that the signal was sent, so the outcome has to be read from the
    // server's output. The count covers the output since the start: after two failed reloads,
    // waiting for the third needs 3, since 2 would be met by the old lines.
    if (::kill(server.process().pid(), SIGHUP) != 0)
        return false;
    return server.process().wait_for_output_count(outcome, count);
}

TEST(CertificateReload, NewClientsGetTheNewCertificateWhileRunningRelaysAndTicketsCarryOn) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    const std::string old_certificate = certificate_der(server.credentials().cert);
    ASSERT_FALSE(old_certificate.empty());

    // This client connects before the reload and stays open past it, with one exchange on either
    // side.
    TlsTestClient across(server.port());
    ASSERT_TRUE(across.handshake()) << across.failure();
    EXPECT_EQ(across.server_certificate_der(), old_certificate);
    const std::string first = random_bytes(200000, 1);
    ASSERT_EQ(across.exchange(first, first.size()), first);

    TlsTestClient ticket_holder(server.port());
    ASSERT_TRUE(ticket_holder.handshake()) << ticket_holder.failure();
    // In TLS 1.3 tickets follow the handshake, so the echo gives the client something to read, and
    // with it the chance to take in the ticket.
    ASSERT_EQ(ticket_holder.exchange("ticket", 6), "ticket");
    const auto ticket = ticket_holder.ticket();
    ASSERT_TRUE(ticket);

    TempDir renewed_dir;
    const Credentials renewed = make_credentials(renewed_dir.path(), "rsa:2048");
    const std::string new_certificate = certificate_der(renewed.cert);
    // If both certificates were equal, the checks below would pass without any reload.
    ASSERT_NE(new_certificate, old_certificate);
    install(renewed, server.credentials());
    // Connecting before this line appears could still meet the old credentials.
    ASSERT_TRUE(request_reload(server, "--INFO reloaded cert ", 1)) << server.process().out();
    EXPECT_NE(
        server.process().out().find("--INFO reloaded cert " + server.credentials().cert.string() +
                                    " and key " + server.credentials().key.string() + "\n"),
        std::string::npos)
        << server.process().out();

    EXPECT_EQ(certificate_seen(server.port()), new_certificate);

    // The relay accepted before the reload keeps its session and its bytes.
    const std::string second = random_bytes(200000, 2);
    EXPECT_EQ(across.exchange(second, second.size()), second);
    EXPECT_EQ(across.server_certificate_der(), old_certificate);
    ASSERT_TRUE(across.send_close_notify());
    EXPECT_EQ(across.read_to_end(), "");
    EXPECT_EQ(across.ending(), TlsTestClient::Ending::CloseNotify);

    // The ticket dates from before the reload. A server that had dropped its ticket keys would
    // fall back to a full handshake, which also succeeds, so resumed() is what tells the two
    // apart.
    TlsTestClient resuming(server.port(), {.resume = ticket.get()});
    ASSERT_TRUE(resuming.handshake()) << resuming.failure();
    EXPECT_TRUE(resuming.resumed());
    EXPECT_EQ(resuming.exchange("again", 5), "again");

    EXPECT_TRUE(error_messages(server.process().out()).empty()) << server.process().out();
    // A wait of zero only polls: no value means the process is still running.
    EXPECT_FALSE(server.process().wait_exit(std::chrono::milliseconds(0)).has_value());
}

// Each worker serves from TLS contexts of its own; a reload renews them all.
TEST(CertificateReload, EveryWorkerServesTheNewCertificate) {
    const auto launch = two_worker_launch();
    if (!launch)
        GTEST_SKIP() << "fewer than two CPUs";
    LoopbackTarget target(echo());
    RunningServer server(target.address(), *launch);
    const WorkerThreads workers(server.process().pid());
    ASSERT_EQ(workers.count(), 2u);
    TempDir renewed_dir;
    const Credentials renewed = make_credentials(renewed_dir.path(), "rsa:2048");

    const std::string old_certificate = certificate_der(server.credentials().cert);
    const std::string new_certificate = certificate_der(renewed.cert);
    // Which certificate each worker showed, after as many connections as
    // there are workers: in turn, each worker serves one.
    const auto seen_by_each_worker = [&] {
        // A slot keeps "none" if its worker served no connection. Should one worker take both, the
        // other slot shows it and the comparison fails.
        std::vector<std::string> seen(workers.count(), "none");
        for (std::size_t n = 0; n < workers.count(); ++n) {
            std::string certificate;
            std::string report;
            // The connection runs inside the callback, so `certificate` is filled by the time the
            // serving worker's index comes back.
            const auto worker =
                workers.which_ran([&] { certificate = certificate_seen(server.port()); }, &report);
            EXPECT_TRUE(worker) << report;
            if (worker) {
                // Anything that is neither certificate, such as "no echo", is kept as it is and
                // shows up in the failed comparison.
                seen[*worker] = certificate == old_certificate   ? "old"
                                : certificate == new_certificate ? "new"
                                                                 : certificate;
            }
        }
        return seen;
    };
    // Both workers serve once before the reload, so each is known to have used the old certificate
    // and a later "new" is a real change.
    EXPECT_EQ(seen_by_each_worker(), std::vector<std::string>(workers.count(), "old"));

    install(renewed, server.credentials());
    ASSERT_TRUE(request_reload(server, "--INFO reloaded cert ", 1)) << server.process().out();
    EXPECT_EQ(seen_by_each_worker(), std::vector<std::string>(workers.count(), "new"));
    EXPECT_TRUE(error_messages(server.process().out()).empty()) << server.process().out();
}

struct BrokenFiles {
    std::string name;
    // Damages the installed files; `other` is a valid pair that does not match them.
    std::function<void(const Credentials& installed, const Credentials& other)> damage;
    std::string reason;  // part of the Error line's text
};

TEST(CertificateReload, AFailedReloadKeepsTheOldCertificateInService) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    const Credentials& installed = server.credentials();
    const std::string old_certificate = certificate_der(installed.cert);
    TempDir spare_dir;
    // Copies of the working pair, put back after each case. They have names of their own because
    // make_credentials writes into the same directory.
    const Credentials good{spare_dir / "good_cert.pem", spare_dir / "good_key.pem"};
    fs::copy_file(installed.cert, good.cert);
    fs::copy_file(installed.key, good.key);
    const Credentials other = make_credentials(spare_dir.path());

    const std::vector<BrokenFiles> cases = {
        {"missing key file", [](const Credentials& c, const Credentials&) { fs::remove(c.key); },
         "Failed to read key"},
        {"certificate that is not base64",
         [](const Credentials& c, const Credentials&) {
             // The PEM markers stay intact and only the content between them is invalid, so the
             // failure comes from decoding and not from a missing section.
             std::FILE* f = std::fopen(c.cert.c_str(), "w");
             std::fputs("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", f);
             std::fclose(f);
         },
         "Failed to parse cert.pem"},
        {"key of another certificate",
         [](const Credentials& c, const Credentials& o) {
             // Both files are valid by themselves; only the check that they belong together can
             // fail.
             fs::copy_file(o.key, c.key, fs::copy_options::overwrite_existing);
         },
         "Invalid cert/key"},
        {"two keys in the key file",
         [](const Credentials& c, const Credentials& o) {
             // Both keys are read before the file is opened for writing, since opening with "w"
             // empties it.
             const std::string both = read_file(c.key) + read_file(o.key);
             std::FILE* f = std::fopen(c.key.c_str(), "w");
             std::fputs(both.c_str(), f);
             std::fclose(f);
         },
         "Expected a single private key"},
    };
    std::size_t failures = 0;
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.name);
        broken.damage(installed, other);
        // The failure count grows with each case, from 1 to 4, so a line from an earlier case
        // cannot satisfy the wait.
        ASSERT_TRUE(request_reload(server, "--ERROR reload of cert ", ++failures))
            << server.process().out();
        const auto errors = error_messages(server.process().out());
        // The exact number also shows that the client connection of the case before added no error
        // of its own.
        ASSERT_EQ(errors.size(), failures);
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // line begins with this text.
        EXPECT_EQ(errors.back().rfind("reload of cert " + installed.cert.string() + " and key " +
                                          installed.key.string() +
                                          " failed, the previous ones stay in service: ",
                                      0),
                  0u)
            << errors.back();
        EXPECT_NE(errors.back().find(broken.reason), std::string::npos) << errors.back();
        EXPECT_EQ(certificate_seen(server.port()), old_certificate);
        // Restores a matching pair, so that the next case has one kind of damage only. No reload
        // is asked for, because the server still holds these credentials from its start.
        install(good, installed);
    }
    // Nothing of a failed reload goes to standard error as a fatal stop would.
    EXPECT_EQ(server.process().err(), "");
    EXPECT_FALSE(server.process().wait_exit(std::chrono::milliseconds(0)).has_value());

    // A valid pair is still accepted after four failures. The expected count is 1 because no
    // reload has succeeded before this one.
    install(other, installed);
    ASSERT_TRUE(request_reload(server, "--INFO reloaded cert ", 1));
    EXPECT_EQ(certificate_seen(server.port()), certificate_der(other.cert));
}

}  // namespace
}  // namespace qorin::testing
