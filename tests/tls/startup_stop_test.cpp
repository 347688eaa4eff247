// Start-up stops of the real binary caused by the credential files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tls_test_support.hpp"

extern char** environ;

namespace qorin::tls {
namespace {

using namespace qorin::tls::testing;

struct ProcessResult {
    int status = -1;
    std::string err;
};

// Runs the server in `dir` with both outputs in files there; the target is
// never reached because every case stops before the listener exists.
ProcessResult run_server_in(const TempDir& dir) {
    const std::string out = (dir.path() / "stdout.txt").string();
    const std::string err = (dir.path() / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The binary resolves its relative paths and log directory against its
    // working directory; change there in the child.
    const std::string script =
        "cd \"$1\" && exec \"$2\" -l 127.0.0.1:0 -t 127.0.0.1:9 -c cert.pem -k key.pem";
    const std::string directory = dir.path().string();
    std::vector<std::string> args{"/bin/sh", "-c", script, "sh", directory, QORIN_SERVER_BINARY};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = read_file(dir.path() / "stderr.txt");
    return result;
}

struct StartupCase {
    const char* name;
    void (*prepare)(const TempDir&);
    const char* diagnostic;  // the last line on standard error
};

void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

void write_pair(const TempDir& dir, EVP_PKEY* cert_key, EVP_PKEY* key) {
    dir.write("cert.pem", pem_section("CERTIFICATE", self_signed_certificate(cert_key)));
    dir.write("key.pem", pem_section("PRIVATE KEY", pkcs8_der(key)));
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
    {"Rsa1024Key",
     [](const TempDir& dir) {
         const UniquePkey key = generate_rsa_key(1024);
         write_pair(dir, key.get(), key.get());
     },
     R"(Invalid cert/key: General("invalid private key"))"},
    {"P521Key",
     [](const TempDir& dir) {
         const UniquePkey key = generate_ec_key("P-521");
         write_pair(dir, key.get(), key.get());
     },
     R"(Invalid cert/key: General("invalid private key"))"},
    {"KeyNotOfTheCertificate",
     [](const TempDir& dir) {
         const UniquePkey key = generate_ec_key("P-256");
         const UniquePkey other = generate_ec_key("P-256");
         write_pair(dir, other.get(), key.get());
     },
     R"(Invalid cert/key: General("key values mismatch"))"},
    {"KeyOfAnotherTypeThanTheCertificate",
     [](const TempDir& dir) {
         const UniquePkey key = generate_key("ED25519");
         const UniquePkey other = generate_ec_key("P-256");
         write_pair(dir, other.get(), key.get());
     },
     R"(Invalid cert/key: General("no certificate assigned"))"},
    {"EmptyChain",
     [](const TempDir& dir) {
         const UniquePkey key = generate_ec_key("P-256");
         dir.write("cert.pem", "no certificate here\n");
         dir.write("key.pem", pem_section("PRIVATE KEY", pkcs8_der(key.get())));
     },
     R"(Invalid cert/key: General("no certificate assigned"))"},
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
    EXPECT_EQ(result.status, 101) << result.err;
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
