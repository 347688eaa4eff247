// The asynchronous runtime: worker threads for the connection tasks, the main
// thread's own context for the main task, and the pool for blocking calls.
//
// Each worker thread runs an event loop of its own and every connection stays
// on one of them: a connection's steps never wake another thread, and its two
// relay directions never run at the same instant, without any lock.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/blocking_pool.hpp"

namespace qorin {

class Runtime {
  public:
    // Threads for blocking calls beyond the workers.
    static constexpr std::size_t max_blocking_threads = 512;

    // `enter_worker` runs first on each worker thread, with the worker's
    // place among the workers, before the thread runs any task.
    explicit Runtime(std::size_t worker_count,
                     std::function<void(std::size_t)> enter_worker = nullptr);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A worker: its loop, and its place among the workers (0 to count - 1).
    struct Worker {
        asio::io_context& loop;
        std::size_t index;
    };

    asio::io_context& main_context() { return main_context_; }
    // The worker for the next connection, in turn.
    Worker next_worker();
    BlockingPool& blocking_pool() { return blocking_pool_; }

    // Drives `task` on the calling thread until it completes; rethrows what it threw.
    template <class Awaitable>
    void block_on(Awaitable task) {
        std::exception_ptr failure;
        asio::co_spawn(main_context_, std::move(task),
                       [&failure](std::exception_ptr e) { failure = e; });
        main_context_.run();
        if (failure)
            std::rethrow_exception(failure);
    }

    // Cancels every running task (closing its sockets) and waits until every
    // thread of the runtime has ended. Idempotent.
    void shutdown();

  private:
    // Declared before the pool and the threads so that they are destroyed last:
    // their destructors destroy the tasks still suspended in them.
    asio::io_context main_context_{1};
    std::vector<std::unique_ptr<asio::io_context>> workers_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_workers_;
    std::vector<std::thread> worker_threads_;
    std::size_t next_worker_ = 0;
    BlockingPool blocking_pool_{max_blocking_threads};
    bool shut_down_ = false;
};

}  // namespace qorin
