// Arguments are the input split at NUL bytes. Whatever they hold, the parser
// decides one of its four outcomes with the matching exit status and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "main/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // These are views into the fuzzer's buffer, and the last one has no NUL after it, so the
    // parser must go by their lengths.
    std::vector<std::string_view> args;
    std::size_t start = 0;
    // The bound includes start == size so that a trailing NUL yields a final empty argument: "a\0"
    // gives "a" and "", while "a\0b" gives "a" and "b". Empty input gives no arguments.
    while (start <= input.size() && !input.empty()) {
        const std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos) {
            args.push_back(input.substr(start));
            break;
        }
        args.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    const auto outcome = qorin::parse_command_line("qorin_tls_server", args);
    using Action = qorin::CommandLineOutcome::Action;
    switch (outcome.action) {
        case Action::Run:
            // Run has nothing to print, so leftover text counts as a failure just like a nonzero
            // status.
            if (outcome.exit_status != 0 || !outcome.text.empty())
                std::abort();
            break;
        case Action::PrintHelp:
        case Action::PrintVersion:
            if (outcome.exit_status != 0 || outcome.text.empty() || outcome.text.back() != '\n')
                std::abort();
            break;
        case Action::Reject:
            // Status 2 sets a rejected command line apart from help and version, which exit with
            // 0.
            if (outcome.exit_status != 2 || !outcome.text.starts_with("error: "))
                std::abort();
            break;
    }
    return 0;
}
