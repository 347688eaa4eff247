/*
 * Limits how many tasks may exist in a cgroup by writing to the files of the cgroup v1 pids
 * hierarchy. The constructor creates a group and sets its limit. Processes then join through the
 * launcher prefix or through enter(), and the destructor removes the group, which works only once
 * no task is left in it.
 */
#include "pids_limit.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace qorin::testing {

namespace fs = std::filesystem;

namespace {

const fs::path controller = "/sys/fs/cgroup/pids";

bool write_line(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text << '\n';
    // The kernel refuses a value when it is written, and the stream writes only on a flush, so the
    // state is checked after it.
    out.flush();
    return static_cast<bool>(out);
}

// The pids group the calling process is in, from its "N:pids:/path" line.
fs::path own_group() {
    std::ifstream lines("/proc/self/cgroup");
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(":pids:/");
        // Skipping all seven characters drops the leading slash too: joining an absolute path
        // would discard `controller`. "4:pids:/a/b" gives a/b below it.
        if (at != std::string::npos)
            return controller / line.substr(at + 7);
    }
    return controller;
}

}  // namespace

PidsLimit::PidsLimit(int max) {
    // Named per process and per group, so that groups never meet.
    static std::atomic<int> groups{0};
    path_ =
        controller / ("qorin-test-" + std::to_string(::getpid()) + "-" + std::to_string(groups++));
    std::error_code ec;
    if (!fs::is_directory(controller) || !fs::create_directory(path_, ec))
        return;
    usable_ = set_max(std::to_string(max));
}

PidsLimit::~PidsLimit() {
    if (!home_.empty())
        write_line(home_ / "cgroup.procs", std::to_string(::getpid()));
    std::error_code ec;
    fs::remove(path_, ec);  // empty once the processes in it have ended
}

bool PidsLimit::set_max(const std::string& max) {
    return write_line(path_ / "pids.max", max);
}

bool PidsLimit::enter() {
    // Read before the move, after which it would name this group.
    home_ = own_group();
    return write_line(path_ / "cgroup.procs", std::to_string(::getpid()));
}

int PidsLimit::current() const {
    std::ifstream file(path_ / "pids.current");
    // Stays -1 when the file cannot be opened.
    int count = -1;
    file >> count;
    return count;
}

std::vector<std::string> PidsLimit::launcher() const {
    // "sh" fills $0 and the procs file is $1, which shift then drops. If joining fails, && keeps
    // the program from starting outside the limit. exec keeps the process id, so a caller's pid is
    // the program's.
    return {"/bin/sh", "-c", "echo $$ > \"$1\" && shift && exec \"$@\"", "sh",
            (path_ / "cgroup.procs").string()};
}

int thread_count(int pid) {
    std::error_code ec;
    const fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
    // A process that is gone has no task directory and counts as zero threads.
    if (ec)
        return 0;
    return static_cast<int>(std::distance(tasks, fs::directory_iterator()));
}

}  // namespace qorin::testing
