// Provisional: reads four options positionally-by-flag. Replaced by the real parser.
#include <cstdlib>

#include "main/command_line.hpp"

namespace qorin {

// Walks the arguments in pairs of flag and value. A last argument without a partner and a pair
// with an unknown flag are passed over without an error, and a repeated flag keeps its last value.
CommandLineOutcome parse_command_line(std::string_view, std::span<const std::string_view> args) {
    CommandLineOutcome out;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string value(args[i + 1]);
        if (args[i] == "-l")
            out.options.listen_port = value;
        if (args[i] == "-t")
            out.options.to_port = value;
        if (args[i] == "-c")
            out.options.cert = value;
        if (args[i] == "-k")
            out.options.key = value;
    }
    return out;
}

// Skips argv[0], so `argv` must hold at least that entry.
ServerOptions parse_server_options(std::span<char* const> argv) {
    std::vector<std::string_view> args(argv.begin() + 1, argv.end());
    return parse_command_line("qorin_tls_server", args).options;
}

}  // namespace qorin
