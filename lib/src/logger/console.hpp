// The process's standard streams, written without any buffer of our own so that
// a line is passed on as soon as it is written.
#pragma once

#include <string_view>

#include "qorinlib/error.hpp"

namespace qorinlib::logger {

Result<void> write_standard_output(std::string_view bytes);
Result<void> write_standard_error(std::string_view bytes);

}  // namespace qorinlib::logger
