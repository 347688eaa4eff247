// The process's command-line arguments as the operating system holds them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace qorin {

// The arguments, the first being the path the program was started by. Each is
// UTF-8 where the system's text is valid; text that is not (bytes on POSIX,
// unpaired UTF-16 surrogates on Windows) stays recognisably invalid UTF-8, so
// the parser can refuse it.
std::vector<std::string> process_arguments(std::span<char* const> argv);

}  // namespace qorin
