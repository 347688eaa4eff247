// The command line as a user meets it: the real binary, its streams, its exit
// status, and the log file that exists even when the command line ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

namespace qorin {
namespace {

using testing::run_to_end;
using testing::server_binary;
using testing::TempDir;
using namespace std::chrono_literals;

// The rest of the usage line after the program name, which each test puts in front because the
// name shown depends on how the program was started.
const std::string usage_tail =
    " --listen_port <VALUE> --to_port <VALUE> --cert <VALUE> --key <VALUE>\n";

// Looks below the directory that was handed to run_to_end, so call it after the run and with the
// same TempDir.
void expect_log_file_created(const TempDir& dir) {
    EXPECT_TRUE(std::filesystem::is_directory(dir / "log"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "log" / "qorin_tls_server.log"));
}

TEST(CommandLineBinary, HelpGoesToStandardOutputWithStatusZero) {
    TempDir dir;
    // The unknown argument would be an error by itself; help wins because it comes first.
    const auto result = run_to_end(server_binary(), {"-h", "--bogus"}, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    // Only the beginning and the end are compared here; the option lines between them are left to
    // the table test.
    EXPECT_TRUE(result.out.starts_with(
        "A CLI tool for establishing TLS connections as a server.\n\nUsage: qorin_tls_server" +
        usage_tail))
        << result.out;
    EXPECT_TRUE(result.out.ends_with(
        "  -V, --version              Print version\n\nCompatible with qorin tls client "
        "v1.3.0\n\nUser guide: https://qorin.example/qorin_tls_server/README.md\n"))
        << result.out;
    EXPECT_EQ(result.err, "");
    expect_log_file_created(dir);
}

TEST(CommandLineBinary, ErrorGoesToStandardErrorWithStatusTwo) {
    TempDir dir;
    // All four required options are missing as well, yet the expected text names only the unknown
    // argument: that error comes before the check for missing ones.
    const auto result =
        run_to_end(server_binary(), {"--listen-port", "127.0.0.1:7001"}, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "error: unexpected argument '--listen-port' found\n\n"
              "  tip: a similar argument exists: '--listen_port'\n\n"
              "Usage: qorin_tls_server" +
                  usage_tail + "\nFor more information, try '--help'.\n");
    expect_log_file_created(dir);
}

TEST(CommandLineBinary, ArgumentBytesThatAreNotUtf8AreRejected) {
    TempDir dir;
    // The byte 0xff occurs in no UTF-8 text. The option itself is well formed, so only its value
    // can cause the rejection.
    const auto result = run_to_end(server_binary(), {"-c", "cert\xff.pem"}, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err,
              "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: "
              "qorin_tls_server" +
                  usage_tail + "\nFor more information, try '--help'.\n");
}

TEST(CommandLineBinary, UsageShowsTheStartedNameVersionDoesNot) {
    TempDir dir;
    // Usage lines show just the last component of this path, tls-front.
    const std::string started_as = "/opt/edge/bin/tls-front";

    // Without arguments the required options are missing, which gives an error that carries the
    // usage line.
    const auto error = run_to_end(server_binary(), {}, dir.path(), 30s, started_as);
    EXPECT_EQ(error.exit_status, 2);
    // The leading newline pins the match to the start of a line, and the name right after "Usage:
    // " shows that the directories were dropped.
    EXPECT_NE(error.err.find("\nUsage: tls-front" + usage_tail), std::string::npos) << error.err;

    const auto help = run_to_end(server_binary(), {"--help"}, dir.path(), 30s, started_as);
    EXPECT_NE(help.out.find("\nUsage: tls-front" + usage_tail), std::string::npos) << help.out;

    const auto version = run_to_end(server_binary(), {"-V"}, dir.path(), 30s, started_as);
    EXPECT_EQ(version.exit_status, 0);
    // Compared as a whole, so neither the started name nor further text can slip in.
    EXPECT_EQ(version.out, "qorin_tls_server 1.3.0\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLineBinary, AcceptedOptionsReachStartUp) {
    TempDir dir;
    // An empty certificate path passes the command line and is then reported
    // as a missing file, which ends the run normally.
    const auto result = run_to_end(
        server_binary(), {"-k=key.pem", "--cert=", "-l127.0.0.1:0", "--to_port", "target:7001"},
        dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    for (const std::string line : {"listen_port --> 127.0.0.1:0\n", "to_port --> target:7001\n",
                                   "cert --> \n", "key --> key.pem\n", "not found cert -- .\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << " not in:\n" << result.out;
}

}  // namespace
}  // namespace qorin
