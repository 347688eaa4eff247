// A runtime that cannot start all its worker threads ends the program with a
// fatal stop and its status, not an abort.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pids_limit.hpp"
#include "process.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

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
    auto args = limit.launcher();
    args.insert(args.end(), {server_binary().string(), "-l", "127.0.0.1:0", "-t", "127.0.0.1:1",
                             "-c", credentials.cert.string(), "-k", credentials.key.string()});
    const auto result = run_to_end(args.front(), {args.begin() + 1, args.end()}, dir.path());
    EXPECT_EQ(result.exit_status, 101) << result.err;
    EXPECT_NE(result.err.find("Failed building the Runtime: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Resource temporarily unavailable"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace qorin::testing
