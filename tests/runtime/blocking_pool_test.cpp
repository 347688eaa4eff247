// The blocking pool when the system refuses it a thread: a job waits for a
// live pool thread, or fails at once when there is none, and nothing throws.
// The test process itself enters a pids group whose limit is its own size.
#include "runtime/blocking_pool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "pids_limit.hpp"
#include "qorinlib/error.hpp"
#include "wait_until.hpp"

namespace qorin {
namespace {

using namespace std::chrono_literals;
using qorinlib::Result;
using testing::PidsLimit;
using testing::thread_count;

// Puts the test process into a group that admits no further thread.
class RefusedThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!limit_.usable())
            GTEST_SKIP() << "no writable pids control group on this machine";
    }
    void refuse_new_threads() {
        ASSERT_TRUE(limit_.enter());
        ASSERT_TRUE(limit_.set_max(std::to_string(limit_.current())));
    }

    PidsLimit limit_{4096};
    asio::io_context context_;
};

TEST_F(RefusedThreads, AJobWaitsForTheLivePoolThread) {
    std::atomic<bool> first_started{false}, second_started{false};
    std::optional<std::thread::id> first_thread, second_thread;
    std::optional<Result<std::string>> first, second;
    // The pool comes after what its jobs touch and the promise after the pool:
    // after a failed check the broken promise frees the pool thread, and the
    // pool waits for that thread before what it touches is gone.
    BlockingPool pool(4);
    std::promise<void> release;
    pool.async_run(
        [&, released = release.get_future().share()] {
            first_thread = std::this_thread::get_id();
            first_started = true;
            released.wait();
            return Result<std::string>("first");
        },
        asio::bind_executor(context_, [&](Result<std::string> r) { first = std::move(r); }));
    ASSERT_TRUE(qorin_test::wait_until([&] { return first_started.load(); }));

    refuse_new_threads();
    const int threads = thread_count(::getpid());
    pool.async_run(
        [&] {
            second_started = true;
            second_thread = std::this_thread::get_id();
            return Result<std::string>("second");
        },
        asio::bind_executor(context_, [&](Result<std::string> r) { second = std::move(r); }));
    // The refused thread did not start, and the job waits for the busy one.
    EXPECT_EQ(thread_count(::getpid()), threads);
    context_.run_for(100ms);
    EXPECT_FALSE(second_started.load());

    release.set_value();
    context_.restart();
    context_.run_for(10s);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->ok()) << first->error().display();
    ASSERT_TRUE(second->ok()) << second->error().display();
    EXPECT_EQ(first->value(), "first");
    EXPECT_EQ(second->value(), "second");
    EXPECT_EQ(second_thread, first_thread);
}

TEST_F(RefusedThreads, WithoutALivePoolThreadTheJobFailsAtOnceOnTheCallersExecutor) {
    bool ran = false;
    std::optional<Result<std::string>> result;
    bool on_callers_executor = false;
    BlockingPool pool(4);
    refuse_new_threads();
    pool.async_run(
        [&] {
            ran = true;
            return Result<std::string>("first");
        },
        asio::bind_executor(context_, [&](Result<std::string> r) {
            on_callers_executor = context_.get_executor().running_in_this_thread();
            result = std::move(r);
        }));
    // Completed as a normal completion: never from inside the call that started it.
    EXPECT_FALSE(result.has_value());
    context_.run_for(10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(on_callers_executor);
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().os_code(), EAGAIN) << result->error().display();
}

}  // namespace
}  // namespace qorin
