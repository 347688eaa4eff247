// Process entry: builds the runtime, drives the main task on the main thread,
// shuts the runtime down and turns the outcome into the exit status.
#include <cstdio>
#include <memory>
#include <span>

#include "main/process_platform.hpp"
#include "main/run_server.hpp"
#include "qorinlib/fatal.hpp"
#include "runtime/processor_budget.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
    qorinlib::set_thread_name("main");
    qorin::prepare_process();
    std::unique_ptr<qorin::Runtime> runtime;
    try {
        try {
            runtime = std::make_unique<qorin::Runtime>(qorin::usable_processor_count());
        } catch (const std::system_error& e) {
            qorinlib::fatal_stop("Failed building the Runtime", qorinlib::Error::from(e.code()));
        }
        runtime->block_on(qorin::run_server(*runtime, std::span<char* const>(argv, argc)));
    } catch (const qorinlib::FatalStop&) {
        runtime.reset();
        return qorinlib::fatal_stop_status;
    }
    runtime.reset();
    return 0;
}
