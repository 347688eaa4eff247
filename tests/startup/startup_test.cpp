// The start-up sequence of the real binary: its log lines, its exit statuses
// and its fatal stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback.hpp"
#include "process.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

std::vector<std::string> server_args(const std::string& listen, const std::string& cert,
                                     const std::string& key) {
    return {"-l", listen, "-t", "127.0.0.1:1", "-c", cert, "-k", key};
}

// Lines of the log with their timestamps cut off.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        // A last line without a line end runs to the end of the text; start then becomes size + 1
        // and the loop stops. A log that ends in a line end adds no empty entry.
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        // The first 28 characters are the timestamp part: a line of 30 keeps its last 2. One of 28
        // or fewer stays whole, so unexpected short output still shows up in the comparison.
        out.push_back(line.size() > 28 ? line.substr(28) : line);
        start = end + 1;
    }
    return out;
}

struct MissingFileCase {
    const char* name;
    bool cert_present;
    std::string cert;  // as typed; "" stays empty
    std::string key;
    // The whole log in order, so an extra or missing line fails the case too.
    std::vector<std::string> expected;
};

TEST(StartupMissingFiles, LogTheSettingsThenTheMissingFileAndEndNormally) {
    TempDir dir;
    const auto credentials = make_credentials(dir.path());
    const std::string cert = credentials.cert.string();
    // The first case lacks both files yet expects only the certificate's error, which pins the
    // order of the checks. The missing key case therefore needs a real certificate to get as far
    // as the key.
    const std::vector<MissingFileCase> cases = {
        {"missing cert",
         false,
         "nope.pem",
         "also-missing.pem",
         {"INFO listen_port --> 127.0.0.1:0", "INFO to_port --> 127.0.0.1:1",
          "INFO cert --> nope.pem", "INFO key --> also-missing.pem",
          "ERROR not found cert -- nope.pem."}},
        {"empty cert path",
         false,
         "",
         "key.pem",
         {"INFO listen_port --> 127.0.0.1:0", "INFO to_port --> 127.0.0.1:1", "INFO cert --> ",
          "INFO key --> key.pem", "ERROR not found cert -- ."}},
        {"missing key",
         true,
         cert,
         "nope.key",
         {"INFO listen_port --> 127.0.0.1:0", "INFO to_port --> 127.0.0.1:1",
          "INFO cert --> " + cert, "INFO key --> nope.key", "ERROR not found key -- nope.key."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so the log file compared below holds the lines of this
        // run alone.
        TempDir work;
        const auto result =
            run_to_end(server_binary(), server_args("127.0.0.1:0", c.cert, c.key), work.path());
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(messages(result.out), c.expected);
        // Compared with timestamps included: file and standard output must match byte for byte.
        EXPECT_EQ(read_file(work / "log" / "qorin_tls_server.log"), result.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(StartupLogging, AnUnusableLogDirectoryIsAFatalStopBeforeTheCommandLine) {
    TempDir work;
    work.write("log", "a file where the log directory belongs");
    // Empty standard output despite --help shows that logging is set up before the arguments are
    // acted on.
    const auto result = run_to_end(server_binary(), {"--help"}, work.path());
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.out, "");
    // The spelling is matched exactly as the server prints it, so changing it here alone breaks
    // the test.
    EXPECT_NE(result.err.find("\nfaild to initialize log handler.: Os { code: 20, kind: "
                              "NotADirectory, message: \"Not a directory\" }\n"),
              std::string::npos)
        << result.err;
}

struct BindCase {
    const char* name;
    std::string listen;
    // Compared as a prefix of what follows "Failed to bind: ", so a case may leave out the
    // system's message text.
    std::string expected_detail;
};

TEST(StartupBind, FailuresAreFatalStopsWithTheErrorDetail) {
    TempDir dir;
    const auto credentials = make_credentials(dir.path());
    // Has to outlive the loop, since its listening socket is what keeps the port taken in the last
    // case.
    LoopbackTarget occupied(echo());
    // 65536 is one more than the largest 16-bit port, 65535.
    const std::vector<BindCase> cases = {
        {"no port", "127.0.0.1",
         "Custom { kind: InvalidInput, error: \"invalid socket address\" }"},
        {"port too large", "127.0.0.1:65536",
         "Custom { kind: InvalidInput, error: \"invalid port value\" }"},
        {"address in use", occupied.address(), "Os { code: 98, kind: AddrInUse, message: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run_to_end(
            server_binary(),
            server_args(c.listen, credentials.cert.string(), credentials.key.string()), dir.path());
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_NE(result.err.find("'main'"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\nFailed to bind: " + c.expected_detail), std::string::npos)
            << result.err;
        EXPECT_EQ(result.out.find("listen on"), std::string::npos);
    }
}

TEST(StartupBind, HostNameIsResolvedAndShownAsTyped) {
    ServerLaunch by_name;
    by_name.listen_host = "localhost";
    RunningServer server("127.0.0.1:1", by_name);
    ASSERT_TRUE(server.process().wait_for_output("INFO proxy to 127.0.0.1:1\n"))
        << server.process().err();
    // Looked up without waiting, so this line must already be out when the proxy line appears.
    EXPECT_NE(server.process().out().find("INFO listen on " + server.address() + "\n"),
              std::string::npos);
}

TEST(StartupBind, RestartBindsAtOnceWhileOldConnectionsLinger) {
    LoopbackTarget target(echo());
    RunningServer first(target.address());
    {
        // A client that speaks no TLS is closed by the server first, which
        // leaves the server's side of the connection in TIME_WAIT.
        auto client = connect_loopback(first.port());
        ASSERT_TRUE(client);
        ASSERT_TRUE(client.send_all("GET / HTTP/1.0\r\n\r\n"));
        // Returns once the server has closed its side; closing the client earlier could leave
        // TIME_WAIT on the client's side instead.
        client.read_to_end();
        ASSERT_TRUE(first.process().wait_for_output("Accept error: "));
    }
    first.process().kill(15);
    // Takes the very address of the first server. A plain bind would fail with "address in use"
    // while the old connection lingers, unless the listener sets SO_REUSEADDR.
    ChildProcess second(server_binary(),
                        server_args(first.address(), first.credentials().cert.string(),
                                    first.credentials().key.string()),
                        first.dir().path());
    EXPECT_TRUE(second.wait_for_output("listen on")) << second.err();
}

}  // namespace
}  // namespace qorin::testing
