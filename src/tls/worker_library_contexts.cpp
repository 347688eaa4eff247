#include "tls/worker_library_contexts.hpp"

#include <array>

#include "tls/tls_error.hpp"

namespace qorin::tls {

qorinlib::Result<WorkerLibraryContexts> WorkerLibraryContexts::create(std::size_t worker_count) {
    WorkerLibraryContexts contexts;
    for (std::size_t i = 0; i < worker_count; ++i) {
        // No configuration file is read into it: the TLS settings are fixed
        // in the program, and a context without providers loads the default
        // provider on its first fetch.
        UniqueLibraryContext context(OSSL_LIB_CTX_new());
        if (!context)
            return last_library_error("failed to create a library context");
        contexts.owned_.push_back(std::move(context));
        contexts.handles_.push_back(contexts.owned_.back().get());
    }
    return contexts;
}

void WorkerLibraryContexts::enter(std::size_t worker) const {
    (void)OSSL_LIB_CTX_set0_default(handles_.at(worker));
}

std::span<OSSL_LIB_CTX* const> process_library_context() {
    // nullptr names the default context in every OpenSSL call.
    static constexpr std::array<OSSL_LIB_CTX*, 1> process_wide{nullptr};
    return process_wide;
}

}  // namespace qorin::tls
