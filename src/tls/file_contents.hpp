// Reading a whole file into memory as bytes.
#pragma once

#include <string>

#include "qorinlib/error.hpp"

namespace qorin::tls {

// The operating-system error when the file cannot be opened or read
// (a directory, for example, opens but cannot be read).
qorinlib::Result<std::string> read_file_contents(const std::string& path);

}  // namespace qorin::tls
