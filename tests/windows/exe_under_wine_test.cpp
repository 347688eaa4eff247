// The Windows build's .exe under Wine, driven from Linux: exit statuses, line
// ends, a relay with the system's openssl client, and a log rotation whose
// archive the system's tar opens. The relay's half-close cases run from the
// relay test file against the same .exe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "loopback.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

namespace fs = std::filesystem;

ProcessResult run_exe(const std::vector<std::string>& args, const fs::path& workdir) {
    return run_to_end(server_binary(), server_arguments(args), workdir, std::chrono::seconds(60));
}

TEST(WindowsExe, ExitStatusesAndSingleLineFeeds) {
    TempDir dir;
    const Credentials credentials = make_credentials(dir.path());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_contains;
        std::string err_contains;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "qorin_tls_server 1.3.0\n", ""},
        {{"--listen-port", "x"}, 2, "", "error: unexpected argument '--listen-port' found\n"},
        // The usage line names the program by the file-name part of its Windows path.
        {{"-l", "127.0.0.1:1"}, 2, "", "Usage: qorin_tls_server.exe --listen_port"},
        {{"-l", "127.0.0.1:1", "-t", "127.0.0.1:2", "-c", "nope.pem", "-k", "nope.key"},
         0,
         "ERROR not found cert -- nope.pem.\n",
         ""},
        {{"-l", "foo", "-t", "127.0.0.1:2", "-c", credentials.cert.string(), "-k",
          credentials.key.string()},
         101,
         "",
         "\nFailed to bind: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto result = run_exe(c.args, dir.path());
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_NE(result.out.find(c.out_contains), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err_contains), std::string::npos) << result.err;
        // Binary-mode streams: no line ends in "\r\n", redirected or not.
        EXPECT_EQ(result.out.find('\r'), std::string::npos);
        EXPECT_EQ(result.err.find('\r'), std::string::npos);
    }
    // The log file lies under "log" and holds the same single-"\n" lines.
    const std::string log = read_file(dir.path() / "log" / "qorin_tls_server.log");
    EXPECT_NE(log.find("ERROR not found cert -- nope.pem.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

TEST(WindowsExe, RelaysForTheSystemOpensslClient) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    TempDir dir;
    // The pause lets the echo come back before the end of input makes
    // s_client send its close_notify and leave.
    const auto result =
        run_to_end("/bin/sh",
                   {"-c",
                    "(echo 'hello through the Windows build'; sleep 3) | /usr/bin/openssl s_client "
                    "-quiet -no_ign_eof -tls1_3 -connect " +
                        server.address() + " -CAfile " + server.credentials().cert.string() +
                        " -verify_return_error -servername localhost"},
                   dir.path(), std::chrono::seconds(60));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "hello through the Windows build\n");
}

// The workers take connections in turn, each in TLS contexts of its own, and
// share the ticket store: a ticket resumes once, whichever worker serves it.
TEST(WindowsExe, ATicketResumesOnceWhicheverWorkerServesIt) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    TlsTestClient issuing(server.port());
    ASSERT_TRUE(issuing.handshake()) << issuing.failure();
    ASSERT_EQ(issuing.exchange("t", 1), "t");
    const auto ticket = issuing.ticket();
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(issuing.send_close_notify());
    (void)issuing.read_to_end();
    for (int offer = 0; offer < 3; ++offer) {
        SCOPED_TRACE("offer " + std::to_string(offer));
        TlsTestClient resuming(server.port(), {.resume = ticket.get()});
        ASSERT_TRUE(resuming.handshake()) << resuming.failure();
        EXPECT_EQ(resuming.resumed(), offer == 0);
        EXPECT_EQ(resuming.exchange("r", 1), "r");
        ASSERT_TRUE(resuming.send_close_notify());
        (void)resuming.read_to_end();
    }
}

TEST(WindowsExe, RotationRenamesTheOpenLogAndArchivesIt) {
    TempDir dir;
    const Credentials credentials = make_credentials(dir.path());
    fs::create_directory(dir / "log");
    // A log file one byte short of the 1 GiB limit (sparse, so it costs no
    // disk): the server's first line takes it past the limit.
    constexpr std::uintmax_t just_under_limit = (std::uintmax_t{1} << 30) - 1;
    { std::ofstream(dir / "log" / "qorin_tls_server.log", std::ios::binary); }
    fs::resize_file(dir / "log" / "qorin_tls_server.log", just_under_limit);

    const auto result = run_exe({"-l", "127.0.0.1:1", "-t", "127.0.0.1:2", "-c", "nope.pem", "-k",
                                 credentials.key.string()},
                                dir.path());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The rotated part is packed by a background thread that the program's end
    // may cut short; the next start finishes it as a leftover.
    ASSERT_EQ(run_exe({"--version"}, dir.path()).exit_status, 0);
    const fs::path archive = dir / "log" / "qorin_tls_server_1.log.tar.gz";
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(dir / "log" / "qorin_tls_server_1.log"));
    // The first line of the run starts the fresh file.
    EXPECT_EQ(read_file(dir / "log" / "qorin_tls_server.log").rfind("--", 0), 0u);

    const auto listing =
        run_to_end("/bin/tar", {"-tvzf", archive.string()}, dir.path(), std::chrono::seconds(120));
    ASSERT_EQ(listing.exit_status, 0) << listing.err;
    EXPECT_NE(listing.out.find("qorin_tls_server_1.log\n"), std::string::npos) << listing.out;
    // Extracted by the system's tar: every byte of the rotated file, all zeros.
    const std::string extract = "/bin/tar -xzOf " + archive.string();
    const auto extracted =
        run_to_end("/bin/sh", {"-c", extract + " | wc -c; " + extract + " | tr -d '\\000' | wc -c"},
                   dir.path(), std::chrono::seconds(180));
    ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
    EXPECT_EQ(extracted.out, std::to_string(just_under_limit) + "\n0\n");
}

}  // namespace
}  // namespace qorin::testing
