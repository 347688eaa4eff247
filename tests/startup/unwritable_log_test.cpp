// A log file that cannot be written any more: every line still reaches
// standard output, standard error gets the exact report for each line that
// failed, and the server goes on relaying.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "process.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view report_start = "Error performing logging.\n\tattempted to log: ";

struct Report {
    std::string line;
    std::string record;
    std::string error;
};

// The reports on standard error, which end without a line end of their own.
std::vector<Report> reports_in(const std::string& err) {
    std::vector<Report> reports;
    for (auto at = err.find(report_start); at != std::string::npos;) {
        const auto next = err.find(report_start, at + 1);
        const std::string text = err.substr(at, next - at);
        const auto record = text.find("\n\trecord: ");
        const auto error = text.find("\n\tlogging error: ");
        if (record == std::string::npos || error == std::string::npos)
            break;
        reports.push_back({text.substr(report_start.size(), record - report_start.size()),
                           text.substr(record + 10, error - record - 10), text.substr(error + 17)});
        at = next;
    }
    return reports;
}

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The log directory on a small file system of its own, filled up on demand.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    void fill() const {
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) {
        }
    }

  private:
    fs::path at_;
    bool mounted_ = false;
};

struct UnwritableCase {
    const char* name;
    const char* error;  // the logging error's text in each report
    // The log directory lies on a small file system that is filled up once
    // the server runs.
    bool full_file_system;
    // Before the start, in the working directory.
    std::function<void(const fs::path& dir)> prepare;
    // The program and arguments the server is started through.
    std::vector<std::string> wrapper;
};

void echo_round_trip(std::uint16_t port, int round) {
    TlsTestClient client(port);
    ASSERT_TRUE(client.handshake()) << client.failure();
    const std::string payload = "round " + std::to_string(round);
    ASSERT_TRUE(client.write(payload));
    ASSERT_TRUE(client.send_close_notify());
    EXPECT_EQ(client.read_to_end(), payload);
}

void make_read_only_log_past_the_limit(const fs::path& dir) {
    // Past the size limit already, so the first line rotates, and the rename
    // in the read-only directory fails. Sparse: it takes no space.
    const fs::path log = dir / "log" / "qorin_tls_server.log";
    fs::create_directories(log.parent_path());
    std::ofstream(log).put('\n');
    fs::resize_file(log, (std::uintmax_t{1} << 30) + 1);
    fs::permissions(log.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec);
}

const UnwritableCase unwritable_cases[] = {
    {"full_file_system", "No space left on device (os error 28)", true, [](const fs::path&) {}, {}},
    // An ignored SIGXFSZ stays ignored across exec; the write then fails.
    {"file_size_limit",
     "File too large (os error 27)",
     false,
     [](const fs::path&) {},
     {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=4096 \"$@\"", "sh"}},
    // Root would write to the directory all the same: the server runs
    // without the capabilities that let it.
    {"read_only_directory",
     "Permission denied (os error 13)",
     false,
     make_read_only_log_past_the_limit,
     {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner"}},
};

TEST(UnwritableLog, EveryLineOnStandardOutputAndOneReportPerFailedLine) {
    LoopbackTarget target(echo());
    for (const auto& c : unwritable_cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto credentials = make_credentials(dir.path());
        std::optional<SmallFileSystem> small;
        if (c.full_file_system) {
            small.emplace(dir / "log");
            ASSERT_TRUE(small->mounted()) << "no tmpfs mount possible here";
        }
        c.prepare(dir.path());
        const std::uint16_t port = unused_port();
        std::vector<std::string> args(c.wrapper.begin(), c.wrapper.end());
        args.insert(args.end(), {server_binary().string(), "-l",
                                 "127.0.0.1:" + std::to_string(port), "-t", target.address(), "-c",
                                 credentials.cert.string(), "-k", credentials.key.string()});
        const std::string program = args.front();
        args.erase(args.begin());
        ChildProcess server(program, args, dir.path());
        ASSERT_TRUE(server.wait_for_output("listen on ")) << server.err();
        if (small)
            small->fill();

        // Clients until the log has failed for a while, each one relayed.
        int round = 0;
        while (reports_in(server.err()).size() < 5 && round < 200)
            echo_round_trip(port, round++);
        for (int more = 0; more < 3; ++more)
            echo_round_trip(port, round++);
        ASSERT_TRUE(server.wait_for_output_count("client connected from", round));
        EXPECT_FALSE(server.wait_exit(std::chrono::milliseconds(200)));

        const auto reports = reports_in(server.err());
        const auto lines = lines_of(server.out());
        ASSERT_GE(reports.size(), 5u) << server.err();
        // From the first failed line on, every line failed, in order, each
        // with its own report, and still reached standard output.
        const auto first = std::find(lines.begin(), lines.end(), reports.front().line);
        ASSERT_NE(first, lines.end()) << server.out();
        std::vector<std::string> failed;
        for (const auto& report : reports) {
            failed.push_back(report.line);
            EXPECT_EQ(report.error, c.error);
            EXPECT_EQ(report.record.rfind("LogRecord { level: ", 0), 0u) << report.record;
        }
        EXPECT_EQ(std::vector<std::string>(first, lines.end()), failed);
        // Standard error holds these reports and nothing else.
        EXPECT_EQ(server.err().find(report_start), 0u);
        server.kill();
    }
}

}  // namespace
}  // namespace qorin::testing
