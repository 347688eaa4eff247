/*
 * Drives RollingLogFile through real files: when a write rotates, which index the old content
 * gets, and what remains after a failed rename or reopen. A write that would pass the limit first
 * renames app.log to the lowest free app_N.log, then goes into a fresh app.log, while an archive
 * job packs the renamed file in the background. Tests therefore wait for the archive before
 * reading it. HeldJobs replaces the normal job where the timing of jobs matters, and the
 * descriptor shortage is played out in a child process.
 */
#include "qorinlib/rolling_log_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qorinlib/log_archive.hpp"
#include "test_support.hpp"

namespace {

using qorin_test::TempDir;
using qorinlib::logger::LogFileHandle;
using qorinlib::logger::RollingLogFile;
namespace fs = std::filesystem;

RollingLogFile open_sink(const fs::path& path, std::uint64_t max_size,
                         qorinlib::logger::ArchiveJob job = RollingLogFile::default_archive_job()) {
    auto file = LogFileHandle::open_append(path);
    EXPECT_TRUE(file);
    // Read before the handle is moved into the sink. Content already in the file has to count
    // towards the limit.
    const auto size = file->metadata()->length;
    return RollingLogFile(path, max_size, std::move(*file), size, std::move(job));
}

// A failed ASSERT ends only this helper; the calling test records the failure and carries on.
void write_all(RollingLogFile& sink, std::string_view bytes) {
    auto written = sink.write(bytes);
    ASSERT_TRUE(written) << written.error().display();
    ASSERT_EQ(*written, bytes.size());
}

// Waits for the background job of index n to finish: archive complete, rotated file gone.
bool archived(const fs::path& dir, int n) {
    const fs::path rotated = dir / ("app_" + std::to_string(n) + ".log");
    const fs::path archive = dir / ("app_" + std::to_string(n) + ".log.tar.gz");
    return qorin_test::wait_until([&] { return !fs::exists(rotated) && fs::exists(archive); });
}

TEST(LogRollingFile, RotatesOnlyPastTheLimit) {
    TempDir dir;
    RollingLogFile sink = open_sink(dir / "app.log", 20);
    write_all(sink, "0123456789");
    write_all(sink, "abcdefghij");  // exactly the limit: no rotation
    EXPECT_EQ(sink.size(), 20u);
    EXPECT_FALSE(fs::exists(dir / "app_1.log"));
    EXPECT_FALSE(fs::exists(dir / "app_1.log.tar.gz"));

    // 20 + 1 exceeds 20, so the rotation comes before the write: the archive holds the first 20
    // bytes and the new file only "X".
    write_all(sink, "X");  // one byte past it
    EXPECT_EQ(sink.size(), 1u);
    EXPECT_EQ(qorin_test::read_file(dir / "app.log"), "X");
    ASSERT_TRUE(archived(dir.path(), 1));
    EXPECT_EQ(qorin_test::archived_content(dir / "app_1.log.tar.gz"), "0123456789abcdefghij");
}

TEST(LogRollingFile, OversizedFileAtStartAndOversizedWrite) {
    TempDir dir;
    qorin_test::write_file(dir / "app.log", std::string(30, 'o'));
    RollingLogFile sink = open_sink(dir / "app.log", 20);
    // Opening a file that is already over the limit does not rotate it; only a write does.
    EXPECT_EQ(sink.size(), 30u);

    // The old content counts: the first write rotates it away.
    write_all(sink, std::string(25, 'b'));
    ASSERT_TRUE(archived(dir.path(), 1));
    EXPECT_EQ(qorin_test::archived_content(dir / "app_1.log.tar.gz"), std::string(30, 'o'));
    // A write larger than the limit lands whole in the fresh file...
    EXPECT_EQ(qorin_test::read_file(dir / "app.log"), std::string(25, 'b'));
    EXPECT_EQ(sink.size(), 25u);
    // ...so even the smallest next write rotates again.
    write_all(sink, "c");
    ASSERT_TRUE(archived(dir.path(), 2));
    EXPECT_EQ(qorin_test::archived_content(dir / "app_2.log.tar.gz"), std::string(25, 'b'));
    EXPECT_EQ(qorin_test::read_file(dir / "app.log"), "c");
}

TEST(LogRollingFile, LowestFreeIndexIsUsedAgain) {
    TempDir dir;
    qorin_test::write_file(dir / "app_1.log.tar.gz", "old archive 1");
    // A directory takes a name as much as a file does.
    fs::create_directory(dir / "app_2.log.tar.gz");
    RollingLogFile sink = open_sink(dir / "app.log", 10);

    // These 10 bytes fill the limit, so the 9 bytes that follow force a rotation. Indexes 1 and 2
    // are taken, one by a file and one by a directory, which leaves 3.
    write_all(sink, "first-10b\n");
    write_all(sink, "second-9\n");
    ASSERT_TRUE(archived(dir.path(), 3));
    EXPECT_EQ(qorin_test::archived_content(dir / "app_3.log.tar.gz"), "first-10b\n");
    EXPECT_EQ(qorin_test::read_file(dir / "app_1.log.tar.gz"), "old archive 1");

    // With index 1 free again, the next rotation (9 + 9 > 10) must go back to it. A running
    // counter would have picked 4, which the last two checks rule out.
    fs::remove(dir / "app_1.log.tar.gz");
    write_all(sink, "third-10\n");
    ASSERT_TRUE(archived(dir.path(), 1));
    EXPECT_EQ(qorin_test::archived_content(dir / "app_1.log.tar.gz"), "second-9\n");
    EXPECT_FALSE(fs::exists(dir / "app_4.log"));
    EXPECT_FALSE(fs::exists(dir / "app_4.log.tar.gz"));
}

// Holds every archiving job until released, so rotations can happen while jobs run.
class HeldJobs {
  public:
    // The returned job keeps a pointer to this object, so the object must outlive every run of it.
    // A job notes its start, blocks until release(), and then does the real archiving.
    qorinlib::logger::ArchiveJob job() {
        return [this](const std::string& rotated, const std::string& archive) {
            std::unique_lock lock(mutex_);
            started_.push_back(rotated);
            ++running_;
            // running_ is raised before the wait, so jobs held at the same time are counted
            // together.
            peak_running_ = std::max(peak_running_, running_);
            // One condition variable serves both wait_started() and the held jobs, so every waiter
            // is woken and checks its own predicate.
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            // Archiving runs without the mutex; otherwise the jobs would go one after another and
            // started() would block meanwhile.
            lock.unlock();
            qorinlib::logger::archive_rotated_log(rotated, archive);
            lock.lock();
            --running_;
        };
    }
    bool wait_started(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Gives false after 20 seconds, so a job that never starts fails the test instead of
        // hanging it.
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return started_.size() >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int peak_running() {
        std::lock_guard lock(mutex_);
        return peak_running_;
    }
    ~HeldJobs() {
        // A test that stops early at an ASSERT never calls release() itself, and its held jobs
        // would wait forever.
        release();
        // The jobs use this object; wait until all have left it.
        qorin_test::wait_until([&] {
            std::lock_guard lock(mutex_);
            return running_ == 0;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    int running_ = 0;
    int peak_running_ = 0;
    bool released_ = false;
};

TEST(LogRollingFile, SecondRotationWhileFirstJobRuns) {
    TempDir dir;
    // Declared after the directory and before the sink. Destruction runs in reverse, so held jobs
    // finish while their files still exist.
    HeldJobs jobs;
    RollingLogFile sink = open_sink(dir / "app.log", 8, jobs.job());
    write_all(sink, "aaaaaaa\n");
    write_all(sink, "bbbbbbb\n");
    // The first job must have started before the second rotation; otherwise the order of names in
    // started() would depend on thread scheduling.
    ASSERT_TRUE(jobs.wait_started(1));
    write_all(sink, "ccccccc\n");
    ASSERT_TRUE(jobs.wait_started(2));

    EXPECT_EQ(jobs.started(), (std::vector<std::string>{(dir / "app_1.log").string(),
                                                        (dir / "app_2.log").string()}));
    EXPECT_EQ(jobs.peak_running(), 2) << "both jobs run at once";
    // Both jobs are still held, so the rotated files are readable under their plain names.
    EXPECT_EQ(qorin_test::read_file(dir / "app_1.log"), "aaaaaaa\n");
    EXPECT_EQ(qorin_test::read_file(dir / "app_2.log"), "bbbbbbb\n");

    jobs.release();
    ASSERT_TRUE(archived(dir.path(), 1));
    ASSERT_TRUE(archived(dir.path(), 2));
    EXPECT_EQ(qorin_test::archived_content(dir / "app_1.log.tar.gz"), "aaaaaaa\n");
    EXPECT_EQ(qorin_test::archived_content(dir / "app_2.log.tar.gz"), "bbbbbbb\n");
    EXPECT_EQ(qorin_test::read_file(dir / "app.log"), "ccccccc\n");
}

TEST(LogRollingFile, FailedRenameWritesNothing) {
    TempDir dir;
    RollingLogFile sink = open_sink(dir / "app.log", 10);
    write_all(sink, "123456789\n");
    // The open handle stays usable after the unlink, so the loss shows only when the full file (10
    // of 10 bytes) has to be renamed.
    fs::remove(dir / "app.log");  // deleted from outside while open

    auto written = sink.write("next\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), qorinlib::ErrorKind::NotFound);
    // The failed rotation leaves the size as it was, and no new app.log is created.
    EXPECT_EQ(sink.size(), 10u);
    EXPECT_FALSE(fs::exists(dir / "app.log"));
    EXPECT_FALSE(fs::exists(dir / "app_1.log"));
}

TEST(LogRollingFile, FailedReopenIsRetriedAtALaterLine) {
    TempDir dir;
    // Runs in a child because the descriptor limit applies to the whole process. Each step returns
    // its own number, so the exit status tells which one failed.
    const auto child = qorin_test::run_in_child([&] {
        // The empty job leaves app_1.log unpacked for the parent to read afterwards.
        RollingLogFile sink = open_sink(dir / "app.log", 10, [](auto&, auto&) {});
        if (!sink.write("123456789\n"))
            return 10;
        rlimit normal{};
        if (::getrlimit(RLIMIT_NOFILE, &normal) != 0)
            return 11;
        // No descriptor left for the reopen after the rename.
        const rlimit starved{static_cast<rlim_t>(::dup(0)), normal.rlim_max};
        // dup gives the lowest free number. If that is 7, then 0 to 6 are in use, and a limit of 7
        // allows no further descriptor. Open ones keep working and a rename needs none, so only
        // the reopen fails, with EMFILE.
        if (::setrlimit(RLIMIT_NOFILE, &starved) != 0)
            return 12;
        auto written = sink.write("next\n");
        if (written || written.error().os_code() != EMFILE)
            return 13;
        if (fs::exists(dir / "app.log"))
            return 14;
        // The shortage ends, but within the interval no new attempt is made.
        if (::setrlimit(RLIMIT_NOFILE, &normal) != 0)
            return 15;
        // EMFILE comes back although descriptors are available again: the earlier error is
        // repeated without a new attempt.
        auto soon = sink.write("soon\n");
        if (soon || soon.error().os_code() != EMFILE || fs::exists(dir / "app.log"))
            return 16;
        std::this_thread::sleep_for(RollingLogFile::reopen_interval +
                                    std::chrono::milliseconds(100));
        auto later = sink.write("later\n");
        // Only the 6 bytes of "later\n" count; the two refused lines add nothing to the size or
        // the file.
        if (!later || *later != 6 || sink.size() != 6)
            return 17;
        return 0;
    });
    EXPECT_EQ(child.exit_status, 0) << child.err;
    // The rotated file got nothing after its rotation; the new file resumes.
    EXPECT_EQ(qorin_test::read_file(dir / "app_1.log"), "123456789\n");
    EXPECT_EQ(qorin_test::read_file(dir / "app.log"), "later\n");
    // The retry only opens app.log again and does not rotate a second time.
    EXPECT_FALSE(fs::exists(dir / "app_2.log"));
}

}  // namespace
