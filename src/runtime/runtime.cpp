#include "runtime/runtime.hpp"

#include "qorinlib/fatal.hpp"
#include "runtime/worker_thread_name.hpp"

namespace qorin {

Runtime::Runtime(std::size_t worker_count, std::function<void(std::size_t)> enter_worker) {
    worker_count = worker_count == 0 ? 1 : worker_count;
    for (std::size_t i = 0; i < worker_count; ++i) {
        // One thread runs each loop, and a hint of 1 says so: handlers that
        // thread posts stay in its own queue and wake no other thread. The
        // scheduler keeps its mutex (only ASIO_CONCURRENCY_HINT_UNSAFE drops
        // it), which it needs: the accept loop hands connections to a worker
        // from the main thread, the blocking pool completes onto it from pool
        // threads, and shutdown stops it from the main thread.
        workers_.push_back(std::make_unique<asio::io_context>(1));
        keep_workers_.emplace_back(workers_.back()->get_executor());
    }
    worker_threads_.reserve(worker_count);
    try {
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            worker_threads_.emplace_back([&context = *workers_[i], i, enter_worker] {
                qorinlib::set_thread_name("worker");
                name_worker_thread(i);
                if (enter_worker)
                    enter_worker(i);
                context.run();
            });
        }
    } catch (...) {
        // The workers that did start are still joinable, and destroying a
        // joinable thread aborts the process: stop and join them so that the
        // failure reaches main() and ends as a fatal stop.
        shutdown();
        throw;
    }
}

Runtime::Worker Runtime::next_worker() {
    // Only the accept loop on the main thread calls this.
    const std::size_t index = next_worker_;
    next_worker_ = (next_worker_ + 1) % workers_.size();
    return Worker{*workers_[index], index};
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (shut_down_)
        return;
    shut_down_ = true;
    keep_workers_.clear();
    for (auto& worker : workers_)
        worker->stop();
    main_context_.stop();
    for (auto& t : worker_threads_)
        t.join();
    blocking_pool_.shutdown();
    // The suspended tasks are destroyed with the contexts (see the member order),
    // which closes their sockets without any TLS close message.
}

}  // namespace qorin
