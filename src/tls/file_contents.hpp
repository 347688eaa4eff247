// Reading a whole file into memory as bytes.
#pragma once

#include <string>

#include "qorinlib/error.hpp"
#include "tls/wiped_memory.hpp"

namespace qorin::tls {

// The operating-system error when the file cannot be opened or read
// (a directory, for example, opens but cannot be read). No copy of the bytes
// stays behind: the key file is read with this too.
qorinlib::Result<WipedText> read_file_contents(const std::string& path);

}  // namespace qorin::tls
