// Running the real server binary as a child process in its own working
// directory, with its standard output and standard error captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "wait_until.hpp"

namespace qorin::testing {

using namespace std::chrono_literals;

// The server binary under test: the program to start, and the arguments that
// go before the server's own (the .exe, when the program is Wine running the
// Windows build).
std::filesystem::path server_binary();
std::vector<std::string> server_arguments(std::vector<std::string> args);
// The same program built with the handshake time limit below instead of 60 s.
std::filesystem::path short_handshake_limit_server_binary();
extern const std::chrono::seconds short_handshake_limit;

using qorin_test::TempDir;
using qorin_test::wait_until;

// What a finished process left behind.
struct ProcessResult {
    int exit_status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

class ChildProcess {
  public:
    // Starts `program` with `args` (argv[0] is `argv0` when given) in `workdir`.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workdir, std::optional<std::string> argv0 = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Standard output and standard error gathered so far.
    std::string out() const;
    std::string err() const;

    // Waits until standard output contains `needle`; false on timeout or exit.
    bool wait_for_output(std::string_view needle, std::chrono::milliseconds timeout = 20s);
    // Waits until standard output has `count` occurrences of `needle`.
    bool wait_for_output_count(std::string_view needle, std::size_t count,
                               std::chrono::milliseconds timeout = 20s);

    // Waits for the process to end; nothing when it is still running at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);
    // Ends the process with `signal` and waits for it.
    int kill(int signal = 9);
    int pid() const { return pid_; }

  private:
    void drain(int fd, std::string& into);

    int pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string out_, err_;
    std::thread out_reader_, err_reader_;
};

// Runs `program` to its end (killed after `timeout`).
ProcessResult run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workdir,
                         std::chrono::milliseconds timeout = 30s,
                         std::optional<std::string> argv0 = {});

std::string read_file(const std::filesystem::path& path);

}  // namespace qorin::testing
