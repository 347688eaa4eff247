// One OpenSSL library context per worker thread.
//
// OpenSSL 3.0 keeps its algorithm fetches, name map, method store, object
// data and random generators per library context, each behind a lock that a
// handshake takes hundreds of times. Workers that share one context take the
// same locks and pass their cache lines from core to core on every
// handshake, which caps a process at some tens of thousands of handshakes a
// second however many cores it has. A context per worker keeps those locks
// private to its worker.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "qorinlib/error.hpp"
#include "tls/openssl_handles.hpp"

namespace qorin::tls {

using UniqueLibraryContext = std::unique_ptr<OSSL_LIB_CTX, OpensslDeleter<&OSSL_LIB_CTX_free>>;

class WorkerLibraryContexts {
  public:
    static qorinlib::Result<WorkerLibraryContexts> create(std::size_t worker_count);

    // One entry per worker, in worker order. They must outlive every OpenSSL
    // object made in them, and the worker threads that entered them.
    std::span<OSSL_LIB_CTX* const> all() const { return handles_; }

    // Makes `worker`'s context the calling thread's default, so that what
    // OpenSSL makes there without naming a context (the data of SSL, BIO,
    // session and key objects; random bytes) comes from it too. Called on
    // each worker thread before its loop runs.
    void enter(std::size_t worker) const;

  private:
    std::vector<UniqueLibraryContext> owned_;
    std::vector<OSSL_LIB_CTX*> handles_;
};

// The process-wide default context alone, as a list of contexts: for a
// single configuration outside the workers (tests, tools).
std::span<OSSL_LIB_CTX* const> process_library_context();

}  // namespace qorin::tls
