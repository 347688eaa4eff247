#include "main/runtime.hpp"

#include "qorinlib/fatal.hpp"

namespace qorin {

Runtime::Runtime(std::size_t worker_count) : workers_(static_cast<int>(worker_count)) {
    keep_workers_.emplace(workers_.get_executor());
    worker_threads_.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
        worker_threads_.emplace_back([this] {
            qorinlib::set_thread_name("worker");
            workers_.run();
        });
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (shut_down_)
        return;
    shut_down_ = true;
    keep_workers_.reset();
    workers_.stop();
    main_context_.stop();
    for (auto& t : worker_threads_)
        t.join();
    blocking_pool_.shutdown();
    // The suspended tasks are destroyed with the contexts (see the member order),
    // which closes their sockets without any TLS close message.
}

std::size_t logical_processor_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace qorin
