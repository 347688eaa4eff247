// The process's log file for in-process TLS tests, and the throwaway
// credentials of test_credentials.hpp. Temporary directories and file reading
// come from the shared test support.
#pragma once

#include <cstddef>
#include <string>

#include "test_credentials.hpp"

namespace qorin::tls::testing {

// The process's logger, installed once into a temporary directory; a mark
// lets a test read only what was logged after it.
class LogCapture {
  public:
    LogCapture();
    std::string since_mark() const;

  private:
    std::size_t mark_;
};

}  // namespace qorin::tls::testing
