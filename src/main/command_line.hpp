// The command line: four required options, help and version.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorin {

struct ServerOptions {
    std::string listen_port;
    std::string to_port;
    std::string cert;
    std::string key;
};

// What the parser decided for one command line; `text` is what it prints.
struct CommandLineOutcome {
    enum class Action { Run, PrintHelp, PrintVersion, Reject };
    Action action = Action::Run;
    ServerOptions options;
    std::string text;  // help or version for standard output, the error for standard error
    int exit_status = 0;
};

// Pure parsing: `program_name` is the name shown in usage lines, `args` are
// the arguments after the program path, as bytes (checked as UTF-8 here).
// `exit_status` is 0 for help and version, 2 for a rejected command line.
CommandLineOutcome parse_command_line(std::string_view program_name,
                                      std::span<const std::string_view> args);

// Reads the process command line; prints help or version to standard output,
// or the error to standard error, and ends the process at once (status 0 or 2)
// where the parser says so. Usage lines show the file-name part of argv[0].
ServerOptions parse_server_options(std::span<char* const> argv);

}  // namespace qorin
