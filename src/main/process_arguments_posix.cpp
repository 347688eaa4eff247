#include "main/process_arguments.hpp"

namespace qorin {

// POSIX hands the arguments over as bytes already.
std::vector<std::string> process_arguments(std::span<char* const> argv) {
    return {argv.begin(), argv.end()};
}

}  // namespace qorin
