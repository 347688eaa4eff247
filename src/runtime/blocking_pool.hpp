// A pool of threads for blocking calls (host-name resolution) that must not
// occupy a thread of the asynchronous runtime. Threads start on demand, up to
// a fixed maximum, and leave after a while without work. A thread the system
// refuses to start fails the call, never the process.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "qorinlib/error.hpp"

namespace qorin {

class BlockingPool {
  public:
    explicit BlockingPool(std::size_t max_threads,
                          std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `call` on a pool thread and completes `token` with its result on the
    // handler's own executor. When no pool thread runs and none can start, it
    // completes instead with the error of the failed start, as a result.
    // `call` is taken by reference and copied only when the operation starts:
    // a lazily started operation (co_await) starts after this function returns.
    template <class Call, class CompletionToken>
    auto async_run(Call&& call, CompletionToken&& token) {
        using Job = std::decay_t<Call>;
        using Value = std::invoke_result_t<Job&>;
        static_assert(std::is_constructible_v<Value, qorinlib::Error>,
                      "the call's result must be able to carry the error of a pool thread "
                      "that cannot start");
        return asio::async_initiate<CompletionToken, void(Value)>(
            [this](auto handler, Job call) {
                auto executor = asio::get_associated_executor(handler);
                submit(std::make_unique<CallJob<Job, decltype(handler), decltype(executor)>>(
                    std::move(call), std::move(handler), std::move(executor)));
            },
            token, std::forward<Call>(call));
    }

    // Refuses new work and waits until every pool thread has ended.
    void shutdown();

  private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
        // Completes without running the call.
        virtual void fail(qorinlib::Error error) = 0;
    };

    template <class Call, class Handler, class Executor>
    struct CallJob final : Job {
        using Value = std::invoke_result_t<Call&>;
        CallJob(Call c, Handler h, Executor e)
            : call(std::move(c)), handler(std::move(h)), work(std::move(e)) {}
        void run() override {
            auto executor = work.get_executor();
            asio::post(executor, [h = std::move(handler), value = call()]() mutable {
                std::move(h)(std::move(value));
            });
            work.reset();
        }
        void fail(qorinlib::Error error) override {
            // Posted, never called here: the caller's initiation must return
            // before its handler runs.
            auto executor = work.get_executor();
            asio::post(executor,
                       [h = std::move(handler), value = Value(std::move(error))]() mutable {
                           std::move(h)(std::move(value));
                       });
            work.reset();
        }
        Call call;
        Handler handler;
        asio::executor_work_guard<Executor> work;
    };

    void submit(std::unique_ptr<Job> job);
    void worker_loop();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Job>> queue_;
    std::condition_variable all_ended_;
    std::size_t live_threads_ = 0;
    std::size_t idle_threads_ = 0;
    bool stopping_ = false;
};

}  // namespace qorin
