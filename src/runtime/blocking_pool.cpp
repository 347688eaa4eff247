#include "runtime/blocking_pool.hpp"

#include <system_error>

#include "qorinlib/fatal.hpp"

namespace qorin {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
    shutdown();
}

void BlockingPool::submit(std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    if (stopping_)
        return;  // the runtime is going down: the waiting task is cancelled with it
    queue_.push_back(std::move(job));
    if (idle_threads_ >= queue_.size() || live_threads_ >= max_threads_) {
        wake_.notify_one();
        return;
    }
    try {
        // Detached: an idle thread that times out must release its stack at once;
        // shutdown() waits for the live count instead of joining.
        std::thread([this] {
            qorinlib::set_thread_name("blocking");
            worker_loop();
        }).detach();
    } catch (const std::system_error& refused) {
        // The system may refuse a thread (EAGAIN at a task limit). A live
        // thread leaves only with the queue empty, so it takes the job later;
        // with none, the job would wait forever and fails now instead.
        if (live_threads_ > 0)
            return;
        auto failed = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        failed->fail(qorinlib::Error::from(refused.code()));
        return;
    }
    ++live_threads_;
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_threads_;
        const bool woke =
            wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
        --idle_threads_;
        if (!woke || (stopping_ && queue_.empty()))
            break;
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job->run();
        job.reset();
        lock.lock();
    }
    --live_threads_;
    // Notifies only after this thread is completely done with the pool.
    std::notify_all_at_thread_exit(all_ended_, std::move(lock));
}

void BlockingPool::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_ended_.wait(lock, [this] { return live_threads_ == 0; });
    queue_.clear();
}

}  // namespace qorin
