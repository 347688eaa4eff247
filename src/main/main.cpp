// Process entry: builds the runtime, drives the main task on the main thread,
// shuts the runtime down and turns the outcome into the exit status.
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "main/process_platform.hpp"
#include "main/run_server.hpp"
#include "qorinlib/fatal.hpp"
#include "runtime/processor_budget.hpp"
#include "runtime/runtime.hpp"
#include "tls/worker_library_contexts.hpp"

int main(int argc, char** argv) {
    qorinlib::set_thread_name("main");
    qorin::prepare_process();
    // The workers' library contexts outlive the runtime: its tasks hold
    // OpenSSL objects made in them until the runtime is gone.
    std::optional<qorin::tls::WorkerLibraryContexts> libraries;
    std::unique_ptr<qorin::Runtime> runtime;
    try {
        const std::size_t worker_count = qorin::usable_processor_count();
        auto created = qorin::tls::WorkerLibraryContexts::create(worker_count);
        if (!created)
            qorinlib::fatal_stop("Failed building the Runtime", created.error());
        libraries.emplace(std::move(*created));
        try {
            runtime = std::make_unique<qorin::Runtime>(
                worker_count,
                [&contexts = *libraries](std::size_t worker) { contexts.enter(worker); });
        } catch (const std::system_error& e) {
            qorinlib::fatal_stop("Failed building the Runtime", qorinlib::Error::from(e.code()));
        }
        runtime->block_on(
            qorin::run_server(*runtime, *libraries, std::span<char* const>(argv, argc)));
    } catch (const qorinlib::FatalStop&) {
        runtime.reset();
        return qorinlib::fatal_stop_status;
    }
    runtime.reset();
    return 0;
}
