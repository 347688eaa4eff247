// The process-wide logger is installed once per process, so every test here
// installs it in a child process and reads that child's console output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "qorinlib/fatal.hpp"
#include "qorinlib/log_archive.hpp"
#include "qorinlib/logger.hpp"
#include "test_support.hpp"

namespace {

using qorin_test::TempDir;
namespace fs = std::filesystem;

// Matches text such as --2024-05-01--13:45:07.123-- with both pairs of outer dashes, so a level
// name can follow it directly.
const std::string timestamp = R"(--\d{4}-\d{2}-\d{2}--\d{2}:\d{2}:\d{2}\.\d{3}--)";

// A final newline does not produce an extra empty line, and a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The whole text must match, not just a part of it. A dot does not match a newline in this regex
// dialect, so .* cannot run over into another line.
bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// True when a process-local descriptor refers to `path`.
bool descriptor_open_for(const fs::path& path) {
    // Linux lists the open descriptors here as symbolic links to their files, so path has to be
    // spelled as the kernel reports it, in absolute form.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error code overload returns an empty path when a link cannot be read, which then
        // simply does not match.
        if (fs::read_symlink(entry.path(), ec) == path)
            return true;
    }
    return false;
}

TEST(LogInstalled, BothOutputsGetTheSameLinesAtInfoAndAbove) {
    TempDir dir;
    const fs::path log_path = dir / "a" / "b" / "app.log";
    const fs::path second_path = dir / "second.log";
    // The child's result becomes its exit status; a distinct number for each step lets a failure
    // be placed without a debugger.
    const auto child = qorin_test::run_in_child([&] {
        // The limit is far above the few lines written, so no rotation disturbs the comparison.
        if (!qorinlib::logger::init_logger(log_path, 1 << 20))
            return 10;
        QLOG_INFO("client connected from: {}", "192.0.2.7:7001");
        QLOG_WARN("warn {} {}", 1, 2);
        QLOG_ERROR("error");
        // This line and the next must leave no trace, which the count of four lines below
        // confirms.
        QLOG_DEBUG("debug");
        QLOG_TRACE("trace");

        // A second installation has to fail and leave the first logger working with its own file.
        auto again = qorinlib::logger::init_logger(second_path, 1 << 20);
        if (again)
            return 11;
        // Standard error carries the message to the parent, whose exact comparison also shows that
        // nothing else was written there.
        std::fprintf(stderr, "%s", again.error().display().c_str());
        if (descriptor_open_for(second_path))
            return 12;
        QLOG_INFO("still {}", "working");
        return 0;
    });
    ASSERT_EQ(child.exit_status, 0) << child.err;
    EXPECT_EQ(child.err, "the logging system was already initialised");

    const auto file_text = qorin_test::read_file(log_path);
    // Compared as whole text, so the timestamps must agree too: a line stamped separately for each
    // output could differ by a millisecond.
    EXPECT_EQ(file_text, child.out);
    const auto lines = lines_of(child.out);
    ASSERT_EQ(lines.size(), 4u) << child.out;
    EXPECT_TRUE(matches(lines[0], timestamp + "INFO client connected from: 192\\.0\\.2\\.7:7001"));
    EXPECT_TRUE(matches(lines[1], timestamp + "WARN warn 1 2"));
    EXPECT_TRUE(matches(lines[2], timestamp + "ERROR error"));
    EXPECT_TRUE(matches(lines[3], timestamp + "INFO still working"));
    EXPECT_EQ(qorin_test::read_file(second_path), "") << "created, closed, never written";
}

// Two leftovers meet at start-up: app_1.log from an earlier run, archived during installation, and
// an app.log of 1200 bytes against a limit of 1000. The first new line then rotates the old
// content away, and it is expected under the next number, as app_2.
TEST(LogInstalled, StartUpArchivesLeftoversAndAppendsToAnOversizedFile) {
    TempDir dir;
    const std::string d = dir.path().string();
    const std::string old_content(1200, 'o');
    qorin_test::write_file(dir / "app.log", old_content);
    qorin_test::write_file(dir / "app_1.log", "left by an earlier run\n");

    const auto child = qorin_test::run_in_child([&] {
        if (!qorinlib::logger::init_logger(dir / "app.log", 1000))
            return 10;
        QLOG_INFO("first after start");
        // The rotated file is archived on another thread, so the child must outlive that work.
        // Waiting for the archive alone would not do, as it exists before it is complete; the
        // removal of app_2.log marks the end.
        const bool done = qorin_test::wait_until(
            [&] { return fs::exists(dir / "app_2.log.tar.gz") && !fs::exists(dir / "app_2.log"); });
        return done ? 0 : 11;
    });
    ASSERT_EQ(child.exit_status, 0) << child.err;

    const auto lines = lines_of(child.out);
    // Two plain lines for app_1.log, then the first message and the two archive lines for
    // app_2.log in some order.
    ASSERT_EQ(lines.size(), 5u) << child.out;
    // Before the logger exists: plain lines without a timestamp.
    EXPECT_EQ(lines[0],
              "start compressing log file " + d + "/app_1.log -> " + d + "/app_1.log.tar.gz");
    EXPECT_TRUE(matches(lines[1], "compress log file " + d + "/app_1\\.log -> " + d +
                                      "/app_1\\.log\\.tar\\.gz -- time: .+"));

    // The archiving thread logs beside the first line: its own two lines keep
    // their order, the first line may come before, between or after them, and
    // standard output and the file, each under a lock of its own, may differ.
    const std::string first_line = timestamp + "INFO first after start";
    const std::string archive_start = timestamp + "INFO start compressing log file " + d +
                                      "/app_2\\.log -> " + d + "/app_2\\.log\\.tar\\.gz";
    // The micro sign takes two bytes in UTF-8, so the units are listed as alternatives; a
    // character class would treat the bytes separately.
    const std::string archive_end = timestamp + "INFO compress log file " + d + "/app_2\\.log -> " +
                                    d + "/app_2\\.log\\.tar\\.gz -- time: [0-9.]+(s|ms|\u00B5s|ns)";
    // Takes the lines by value because it removes the first message wherever it stands; the two
    // lines left must then be in order. An ASSERT inside returns from the lambda alone, and the
    // test goes on.
    const auto expect_started_lines = [&](std::vector<std::string> started, const char* where) {
        ASSERT_EQ(started.size(), 3u) << where;
        const auto first = std::find_if(started.begin(), started.end(), [&](const std::string& l) {
            return matches(l, first_line);
        });
        ASSERT_NE(first, started.end()) << where;
        started.erase(first);
        EXPECT_TRUE(matches(started[0], archive_start)) << where << ": " << started[0];
        EXPECT_TRUE(matches(started[1], archive_end)) << where << ": " << started[1];
    };
    const std::vector<std::string> console_lines(lines.begin() + 2, lines.end());
    const std::vector<std::string> file_lines = lines_of(qorin_test::read_file(dir / "app.log"));
    expect_started_lines(console_lines, "standard output");
    expect_started_lines(file_lines, "log file");
    // Compares the lines with their counts but not their order, which may differ between the two
    // outputs.
    EXPECT_TRUE(std::is_permutation(console_lines.begin(), console_lines.end(), file_lines.begin(),
                                    file_lines.end()))
        << "the same lines, timestamps included, in both";

    EXPECT_EQ(qorin_test::archived_content(dir / "app_1.log.tar.gz"), "left by an earlier run\n");
    EXPECT_EQ(qorin_test::archived_content(dir / "app_2.log.tar.gz"), old_content);
}

// Runs several failing installations and then a good one in the same process, to show that a
// failure does not use up the single installation a process has.
TEST(LogInstalled, InitFailuresInstallNothing) {
    TempDir dir;
    qorin_test::write_file(dir / "plain", "a file, not a directory");
    // A directory stands where the log file should be, so opening it for writing fails.
    fs::create_directories(dir / "logs" / "app.log");
    fs::create_directories(dir / "left" / "app_1.log");  // a leftover that cannot be archived
    const auto child = qorin_test::run_in_child([&] {
        // The paths fail at different stages: creating the parent directory, using a plain file as
        // the parent, opening the log file, and archiving a leftover after the log file has been
        // opened.
        const std::pair<fs::path, std::string> failures[] = {
            {dir / "plain" / "sub" / "app.log", "Not a directory (os error 20)"},
            {dir / "plain" / "app.log", "Not a directory (os error 20)"},
            {dir / "logs" / "app.log", "Is a directory (os error 21)"},
            {dir / "left" / "app.log", "Is a directory (os error 21)"},
        };
        for (const auto& [path, expected] : failures) {
            auto result = qorinlib::logger::init_logger(path, 100);
            if (result)
                return 10;
            if (result.error().display() != expected) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), result.error().display().c_str());
                return 11;
            }
            // Error is the most severe level, so if it is off, no logger has been left behind by
            // the failed call.
            if (qorinlib::logger::enabled(qorinlib::logger::LogLevel::Error))
                return 12;
        }
        // In this case the log file had already been opened when the archiving failed; the
        // descriptor must not leak.
        if (descriptor_open_for(dir / "left" / "app.log"))
            return 13;
        // The directory "new" does not exist yet and has to be created on the way.
        if (!qorinlib::logger::init_logger(dir / "new" / "app.log", 100))
            return 14;
        return qorinlib::logger::enabled(qorinlib::logger::LogLevel::Info) &&
                       !qorinlib::logger::enabled(qorinlib::logger::LogLevel::Debug)
                   ? 0
                   : 15;
    });
    EXPECT_EQ(child.exit_status, 0) << child.err;
    EXPECT_EQ(qorin_test::read_file(dir / "left" / "app.log"), "")
        << "created before the scan failed";
}

// The child's file-size limit makes every write to the log file fail; the
// console is a pipe, which the limit does not touch.
void make_files_unwritable() {
    // Without this the first write over the limit would kill the child instead of returning an
    // error.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft limit of 0 is the one enforced; the hard limit stays open. Creating an empty file
    // is still possible, but adding a byte to it is not.
    const rlimit limit{0, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(LogInstalled, FileFailureIsReportedAndTheConsoleStillGetsTheLine) {
    TempDir dir;
    const auto child = qorin_test::run_in_child([&] {
        if (!qorinlib::logger::init_logger(dir / "app.log", 1 << 20))
            return 10;
        // Comes after installation, so that the logger starts normally and the failures belong to
        // the two lines below.
        make_files_unwritable();
        QLOG_INFO("one");
        QLOG_WARN("two");
        return 0;
    });
    ASSERT_EQ(child.exit_status, 0) << child.err;
    const auto lines = lines_of(child.out);
    ASSERT_EQ(lines.size(), 2u) << child.out;
    EXPECT_TRUE(matches(lines[0], timestamp + "INFO one"));
    EXPECT_TRUE(matches(lines[1], timestamp + "WARN two"));
    EXPECT_EQ(qorin_test::read_file(dir / "app.log"), "");

    // Builds the pattern for one error report. The line must arrive already escaped, while the
    // message is inserted as it is and so has to be plain text. The .* passes over record fields
    // that this test does not check.
    auto report = [](const std::string& line, const std::string& level,
                     const std::string& message) {
        return "Error performing logging\\.\n\tattempted to log: " + line +
               "\n\trecord: LogRecord \\{ level: " + level +
               ", target: \"qorin_tls_server\", message: \"" + message +
               "\", .* line: \\d+ \\}\n\tlogging error: File too large \\(os error 27\\)";
    };
    // Puts a backslash before dots and hyphens, the characters of a log line that could act as
    // regex syntax here: 07.123 becomes 07\.123. In the replacement, $& stands for the matched
    // character.
    auto escape = [](std::string text) {
        return std::regex_replace(text, std::regex(R"([.\-])"), R"(\$&)");
    };
    // The reports are joined without a separator because no newline follows one. Using the
    // console's own lines ties each report to the exact text and timestamp that was printed.
    EXPECT_TRUE(matches(child.err, report(escape(lines[0]), "Info", "one") +
                                       report(escape(lines[1]), "Warn", "two")))
        << child.err;
}

// With the log file and standard error both failing there is nowhere left to report to, so the
// logging call is expected to throw FatalStop.
TEST(LogInstalled, StandardErrorFailingTooIsAFatalStop) {
    TempDir dir;
    const auto child = qorin_test::run_in_child([&] {
        if (!qorinlib::logger::init_logger(dir / "app.log", 1 << 20))
            return 10;
        make_files_unwritable();
        // The duplicate has to be made before the close, as it is the child's way back to the
        // parent's pipe. With descriptor 2 closed, the report fails with EBADF, error 9.
        const int saved_stderr = ::dup(STDERR_FILENO);
        ::close(STDERR_FILENO);
        try {
            QLOG_INFO("lost");
        } catch (const qorinlib::FatalStop& stop) {
            ::dup2(saved_stderr, STDERR_FILENO);
            // Works because dup2 has just put the pipe back on descriptor 2. The text must name
            // both failures, first the file's and then that of standard error.
            std::fputs(stop.what(), stderr);
            return 0;
        }
        return 11;
    });
    ASSERT_EQ(child.exit_status, 0) << child.err;
    EXPECT_TRUE(matches(child.err,
                        "Error performing stderr logging after error occurred during regular "
                        "logging\\.\n\tattempted to log: " +
                            timestamp +
                            "INFO lost\n\trecord: LogRecord .*\n\tfirst logging error: File too "
                            "large \\(os error 27\\)\n\tstderr error: Bad file descriptor \\(os "
                            "error 9\\)"))
        << child.err;
}

// Four threads log through a small file limit while archiving jobs log as well. Afterwards the
// live file and all archives are put together and compared with the console.
TEST(LogInstalled, ConcurrentLinesAreNeverSplitAcrossRotations) {
    TempDir dir;
    constexpr int threads = 4;
    constexpr int lines_per_thread = 300;
    const auto child = qorin_test::run_in_child(
        [&] {
            // The 1200 lines average roughly 75 bytes, about 90 KB in all, so a limit of 4000
            // forces some twenty rotations.
            if (!qorinlib::logger::init_logger(dir / "app.log", 4000))
                return 10;
            std::vector<std::thread> loggers;
            for (int t = 0; t < threads; ++t) {
                loggers.emplace_back([t] {
                    for (int i = 0; i < lines_per_thread; ++i) {
                        QLOG_INFO("thread {} line {} {}", t, i, std::string(i % 50, 'x'));
                    }
                });
            }
            for (auto& logger : loggers)
                logger.join();
            // A job writes its last line before deleting its rotated file, and any
            // rotation that line causes exists before that deletion: no rotated
            // file left means no job left.
            const bool settled = qorin_test::wait_until(
                [&] {
                    for (const auto& entry : fs::directory_iterator(dir.path())) {
                        // The full match leaves out app.log and finished archives such as
                        // app_3.log.tar.gz; it finds rotated files still waiting for their job.
                        if (matches(entry.path().filename().string(), R"(app_\d+\.log)"))
                            return false;
                    }
                    return true;
                },
                std::chrono::seconds(60));
            // The wait of 60 seconds is shorter than the child's 120, so a stuck job ends as exit
            // status 11 and not as a timeout of the child.
            return settled ? 0 : 11;
        },
        std::chrono::seconds(120));
    ASSERT_EQ(child.exit_status, 0) << child.err;
    // A failed write or archive job would have been reported here.
    EXPECT_EQ(child.err, "");

    // The directory yields the archives in no particular order, which does no harm because the
    // lines are only counted.
    std::string file_text = qorin_test::read_file(dir / "app.log");
    int archives = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".gz")
            continue;
        ++archives;
        const auto content = qorin_test::archived_content(entry.path());
        ASSERT_TRUE(content) << entry.path();
        // Rotation has to come before the line that would exceed the limit, not after it.
        ASSERT_LE(content->size(), 4000u);
        file_text += *content;
    }
    // A low bound that merely proves rotation took place; the exact number depends on how the
    // threads interleave.
    EXPECT_GT(archives, 5);

    // Counting, instead of collecting in a set, also catches a line that was written twice to one
    // output.
    std::map<std::string, int> in_files, on_console;
    for (const auto& line : lines_of(file_text))
        ++in_files[line];
    for (const auto& line : lines_of(child.out))
        ++on_console[line];
    // A line lost, repeated or altered on one side makes the maps differ. A line cut in two by a
    // rotation would also show, as its halves would rarely meet again in directory order.
    EXPECT_EQ(in_files, on_console);

    int thread_lines = 0;
    // Group 2 is the thread, 3 the line number and 4 the run of x. The second alternative admits
    // the archiving jobs' own lines.
    const std::regex whole_line(
        timestamp +
        R"(INFO (thread (\d) line (\d+) (x*)|(start compressing|compress) log file .*))");
    for (const auto& [line, count] : in_files) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole_line)) << "split or mixed line: " << line;
        // Unset for archive lines, whose number varies with the rotations and is therefore left
        // out of the total.
        if (m[2].matched) {
            EXPECT_EQ(m[4].length(), std::stoi(m[3]) % 50) << line;
            thread_lines += count;
        }
    }
    // Exactly 4 * 300 = 1200 lines must have reached the files.
    EXPECT_EQ(thread_lines, threads * lines_per_thread);
}

}  // namespace
