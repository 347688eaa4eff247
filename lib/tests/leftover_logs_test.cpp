/*
 * Exercises the start-up pass that compresses numbered log files which are still lying
 * uncompressed next to the log. Each test lays out files in a temporary directory, runs
 * compress_leftover_logs in a forked child, and then checks the exit status, the captured console
 * text and the directory. Child and parent share only the file system, so all effects are checked
 * on disk. The second test goes on to write through a RollingLogFile in the parent, to show that
 * the scan and a rotation agree on which index is free.
 */
#include <gtest/gtest.h>

#include <regex>

#include "qorinlib/log_archive.hpp"
#include "qorinlib/rolling_log_file.hpp"
#include "test_support.hpp"

namespace {

using qorin_test::TempDir;
namespace fs = std::filesystem;

// Runs the start-up scan in a child so its console lines can be read.
qorin_test::ChildResult scan_leftovers(const fs::path& log_path) {
    return qorin_test::run_in_child([&] {
        auto scanned = qorinlib::logger::compress_leftover_logs(log_path);
        if (scanned)
            return 0;
        std::fputs(scanned.error().display().c_str(), stderr);
        return 1;
    });
}

// The result is a regular expression because the elapsed time differs on each run.
std::string progress_lines(const std::string& rotated, const std::string& archive) {
    return "start compressing log file " + rotated + " -> " + archive + "\ncompress log file " +
           rotated + " -> " + archive + " -- time: [0-9.]+(s|ms|\u00B5s|ns)\n";
}

TEST(LogLeftovers, FinishesEveryIndexUpToTheFirstGap) {
    TempDir dir;
    const std::string d = dir.path().string();
    qorin_test::write_file(dir / "app_1.log", "rotated one\n");
    // Both names of index 1 exist, as after an interrupted job. The rotated file is the source, so
    // the partial archive has to be replaced.
    qorin_test::write_file(dir / "app_1.log.tar.gz", "incomplete");
    // An archive without its rotated file counts as taken and needs no work, so the scan must step
    // over it to index 3.
    qorin_test::write_file(dir / "app_2.log.tar.gz", "kept as it is");
    qorin_test::write_file(dir / "app_3.log", "rotated three\n");
    // Index 4 is free, so 5 lies above the gap and is not looked at.
    qorin_test::write_file(dir / "app_5.log", "above the gap\n");

    const auto child = scan_leftovers(dir / "app.log");
    ASSERT_EQ(child.exit_status, 0) << child.err;
    // regex_match has to cover the whole output, so a line about index 2 or 5, or index 3 before
    // 1, fails here.
    EXPECT_TRUE(std::regex_match(
        child.out, std::regex(progress_lines(d + "/app_1.log", d + "/app_1.log.tar.gz") +
                              progress_lines(d + "/app_3.log", d + "/app_3.log.tar.gz"))))
        << child.out;

    EXPECT_EQ(qorin_test::archived_content(dir / "app_1.log.tar.gz"), "rotated one\n");
    EXPECT_EQ(qorin_test::archived_content(dir / "app_3.log.tar.gz"), "rotated three\n");
    EXPECT_EQ(qorin_test::read_file(dir / "app_2.log.tar.gz"), "kept as it is");
    EXPECT_FALSE(fs::exists(dir / "app_1.log"));
    EXPECT_FALSE(fs::exists(dir / "app_3.log"));
    EXPECT_EQ(qorin_test::read_file(dir / "app_5.log"), "above the gap\n");
    EXPECT_FALSE(fs::exists(dir / "app_5.log.tar.gz"));
}

TEST(LogLeftovers, FileAboveAGapStaysAndTheGapIsRotatedInto) {
    TempDir dir;
    qorin_test::write_file(dir / "app_1.log.tar.gz", "archive one");
    qorin_test::write_file(dir / "app_3.log", "rotated three\n");
    qorin_test::write_file(dir / "app.log", "current\n");

    const auto child = scan_leftovers(dir / "app.log");
    ASSERT_EQ(child.exit_status, 0) << child.err;
    // Index 2 is free, so the scan ends before it reaches app_3.log and prints nothing.
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(qorin_test::read_file(dir / "app_3.log"), "rotated three\n");

    auto file = qorinlib::logger::LogFileHandle::open_append(dir / "app.log");
    ASSERT_TRUE(file);
    // The 8 bytes of "current\n" already fill the limit of 8, so the next write rotates them into
    // index 2.
    qorinlib::logger::RollingLogFile sink(dir / "app.log", 8, std::move(*file), 8);
    ASSERT_TRUE(sink.write("next\n"));
    ASSERT_TRUE(qorin_test::wait_until(
        [&] { return fs::exists(dir / "app_2.log.tar.gz") && !fs::exists(dir / "app_2.log"); }));
    EXPECT_EQ(qorin_test::archived_content(dir / "app_2.log.tar.gz"), "current\n");
    EXPECT_EQ(qorin_test::read_file(dir / "app_3.log"), "rotated three\n");
}

TEST(LogLeftovers, FirstFailureIsReturned) {
    TempDir dir;
    fs::create_directory(dir / "app_1.log");  // taken, but cannot be archived
    qorin_test::write_file(dir / "app_2.log", "rotated two\n");

    const auto child = scan_leftovers(dir / "app.log");
    EXPECT_EQ(child.exit_status, 1);
    EXPECT_EQ(child.err, "Is a directory (os error 21)");
    const std::string d = dir.path().string();
    // The directory fails after the start line and before the closing line with the time.
    EXPECT_EQ(child.out,
              "start compressing log file " + d + "/app_1.log -> " + d + "/app_1.log.tar.gz\n");
    EXPECT_EQ(qorin_test::read_file(dir / "app_2.log"), "rotated two\n");
    EXPECT_FALSE(fs::exists(dir / "app_2.log.tar.gz"));
}

}  // namespace
