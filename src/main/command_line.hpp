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

// Pure parsing: `args` are the arguments after the program path, as bytes.
CommandLineOutcome parse_command_line(std::string_view program_name,
                                      std::span<const std::string_view> args);

// Reads the process command line; prints help, version or the error and ends
// the process (status 0 or 2) where the parser says so.
ServerOptions parse_server_options(std::span<char* const> argv);

}  // namespace qorin
