// A runtime that cannot start all its worker threads ends the program with a
// fatal stop and its status, not an abort.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "process.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

namespace fs = std::filesystem;

// A control group of the pids controller that holds at most `max` tasks
// (processes and threads alike), removed again at the end. Root does not
// escape this limit as it escapes RLIMIT_NPROC.
class PidsLimit {
  public:
    explicit PidsLimit(int max) {
        const fs::path controller = "/sys/fs/cgroup/pids";
        path_ = controller / ("qorin-test-" + std::to_string(::getpid()));
        std::error_code ec;
        if (!fs::is_directory(controller) || !fs::create_directory(path_, ec))
            return;
        std::ofstream(path_ / "pids.max") << max << '\n';
        usable_ = true;
    }
    ~PidsLimit() {
        std::error_code ec;
        fs::remove(path_, ec);  // empty once the process in it has ended
    }
    bool usable() const { return usable_; }
    fs::path tasks_file() const { return path_ / "cgroup.procs"; }

  private:
    fs::path path_;
    bool usable_ = false;
};

TEST(RuntimeStart, AWorkerThreadThatCannotStartIsAFatalStop) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one worker only: no second thread can be refused";
    // The main thread and the first worker fit; the second worker is refused
    // while the first already runs.
    PidsLimit limit(2);
    if (!limit.usable())
        GTEST_SKIP() << "no writable pids control group on this machine";
    TempDir dir;
    const auto credentials = make_credentials(dir.path());
    // The shell moves itself into the group, then becomes the server.
    const auto result = run_to_end(
        "/bin/sh",
        {"-c", "echo $$ > \"$1\" && shift && exec \"$@\"", "sh", limit.tasks_file().string(),
         server_binary().string(), "-l", "127.0.0.1:0", "-t", "127.0.0.1:1", "-c",
         credentials.cert.string(), "-k", credentials.key.string()},
        dir.path());
    EXPECT_EQ(result.exit_status, 101) << result.err;
    EXPECT_NE(result.err.find("Failed building the Runtime: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Resource temporarily unavailable"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace qorin::testing
