// A control group of the pids controller for tests of what the server does
// when the system refuses it a thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qorin::testing {

// A control group that holds at most a given number of tasks (processes and
// threads alike), removed again at the end. Root does not escape this limit
// as it escapes RLIMIT_NPROC.
class PidsLimit {
  public:
    explicit PidsLimit(int max);
    ~PidsLimit();
    PidsLimit(const PidsLimit&) = delete;
    PidsLimit& operator=(const PidsLimit&) = delete;

    // False where no writable pids controller exists; nothing else works then.
    bool usable() const { return usable_; }
    // A new limit for the tasks already in the group and those to come:
    // a number, or "max" for none. False when the group refused it.
    bool set_max(const std::string& max);
    // A command line prefix: a shell that moves itself into the group, then
    // becomes the program and arguments that follow.
    std::vector<std::string> launcher() const;
    // Moves the calling process, all its threads, into the group; the
    // destructor moves it back to the group it came from.
    bool enter();
    // The tasks in the group now.
    int current() const;

  private:
    std::filesystem::path path_;
    std::filesystem::path home_;  // the caller's own group, once it entered
    bool usable_ = false;
};

// The number of threads the process `pid` has now.
int thread_count(int pid);

}  // namespace qorin::testing
