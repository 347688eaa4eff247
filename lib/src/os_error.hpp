// The operating system's own text for one of its error codes.
#pragma once

#include <string>

namespace qorinlib {

std::string os_error_message(int code);

}  // namespace qorinlib
