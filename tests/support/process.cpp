/*
 * Runs a program as a child process and collects what it prints. The constructor forks and starts
 * two reader threads, which append stdout and stderr to strings guarded by one mutex until the
 * pipes end. wait_exit is the one place that reaps the child: it stores the status and joins the
 * readers, and the other methods that need the end go through it.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qorin::testing {

namespace fs = std::filesystem;

fs::path server_binary() {
    return QORIN_SERVER_BINARY;
}

fs::path short_handshake_limit_server_binary() {
    return QORIN_SHORT_HANDSHAKE_LIMIT_SERVER_BINARY;
}

const std::chrono::seconds short_handshake_limit{QORIN_SHORT_HANDSHAKE_LIMIT_SECONDS};

std::vector<std::string> server_arguments(std::vector<std::string> args) {
    const std::string leading = QORIN_SERVER_LEADING_ARGUMENT;
    if (!leading.empty())
        args.insert(args.begin(), leading);
    return args;
}

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& workdir, std::optional<std::string> argv0) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends out of other programs started meanwhile, which would hold
    // a write end open and keep the reader from seeing the end. The copies dup2 makes on 1 and 2
    // lack the flag and survive exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_store;
    argv_store.push_back(argv0 ? *argv0 : program.string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    // These point into argv_store, which must not change from here on. All of it is built before
    // the fork, because allocating in the child of a threaded process can deadlock.
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        // The parent learns of a failed chdir (126) or exec (127) only as an exit status; the
        // constructor succeeds either way.
        if (::chdir(workdir.c_str()) != 0)
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Each pipe has its own reader, so a child that fills one is not blocked while the other is
    // read. The descriptor is captured by value because the array ends with the constructor.
    out_reader_ = std::thread([this, fd = out_pipe[0]] { drain(fd, out_); });
    err_reader_ = std::thread([this, fd = err_pipe[0]] { drain(fd, err_); });
}

ChildProcess::~ChildProcess() {
    if (!status_)
        kill();
    if (out_reader_.joinable())
        out_reader_.join();
    if (err_reader_.joinable())
        err_reader_.join();
}

void ChildProcess::drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Taken after the blocking read, so out() and err() need not wait for the child to print.
        std::lock_guard lock(mutex_);
        into.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool ChildProcess::wait_for_output(std::string_view needle, std::chrono::milliseconds timeout) {
    return wait_for_output_count(needle, 1, timeout);
}

// Looks at stdout only and counts matches that do not overlap: "aa" is found once in "aaa".
bool ChildProcess::wait_for_output_count(std::string_view needle, std::size_t count,
                                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            std::size_t found = 0;
            for (auto pos = out_.find(needle); pos != std::string::npos;
                 pos = out_.find(needle, pos + needle.size())) {
                if (++found >= count)
                    return true;
            }
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (wait_exit(0ms)) {
            // The process ended: its readers may still be delivering the last bytes.
            if (out_reader_.joinable())
                out_reader_.join();
            std::lock_guard lock(mutex_);
            // Counted again from the start, since more bytes may have come between the scan above
            // and the exit.
            std::size_t found = 0;
            for (auto pos = out_.find(needle); pos != std::string::npos;
                 pos = out_.find(needle, pos + needle.size())) {
                ++found;
            }
            return found >= count;
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so later calls answer from the stored status.
    if (status_)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // A death by signal is reported as a shell does it: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            // With the readers joined, out() and err() are complete once a status is returned. The
            // join lasts as long as any descendant keeps a write end open.
            if (out_reader_.joinable())
                out_reader_.join();
            if (err_reader_.joinable())
                err_reader_.join();
            return status_;
        }
        // Checked after waitpid, so a zero timeout still polls once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

int ChildProcess::kill(int signal) {
    // Once the child is reaped its number may belong to another process, so no signal is sent. The
    // result is -1 if the child has not ended within 60 seconds.
    if (!status_)
        ::kill(pid_, signal);
    return wait_exit(60s).value_or(-1);
}

ProcessResult run_to_end(const fs::path& program, const std::vector<std::string>& args,
                         const fs::path& workdir, std::chrono::milliseconds timeout,
                         std::optional<std::string> argv0) {
    ChildProcess child(program, args, workdir, std::move(argv0));
    auto status = child.wait_exit(timeout);
    ProcessResult result;
    // A timeout is not reported as such: the status is then the one left by kill(). Output is read
    // after it, when the readers are done.
    result.exit_status = status ? *status : child.kill();
    result.out = child.out();
    result.err = child.err();
    return result;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qorin::testing
