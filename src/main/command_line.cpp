// The command line. Written by hand rather than with an argument-parsing
// library: users and scripts match these texts byte for byte, and no library
// prints exactly them.
#include "main/command_line.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/process_platform.hpp"
#include "main/similar_name.hpp"
#include "qorinlib/utf8.hpp"

namespace qorin {

namespace {

constexpr std::string_view command_name = "qorin_tls_server";
constexpr std::string_view command_version = "1.3.0";
constexpr std::string_view about = "A CLI tool for establishing TLS connections as a server.";
// The version in this text is a literal of its own: changing `command_version` does not change it.
constexpr std::string_view after_help =
    "Compatible with qorin tls client v1.3.0\n"
    "\n"
    "User guide: https://qorin.example/qorin_tls_server/README.md";

// One row drives parsing, usage, help and the missing-options list. A new option also needs an
// entry in `long_names` and a larger array size. Names must be unique, as lookups stop at the
// first match.
struct ValueOption {
    // Member pointer through which the parser writes the value, so no code has to switch on the
    // option's name.
    std::string ServerOptions::*field;
    std::string_view long_name;
    char short_name;
    std::string_view help;
};

// Definition order: the order of the help text and of the missing-options list.
constexpr std::array<ValueOption, 4> value_options{{
    {&ServerOptions::listen_port, "listen_port", 'l',
     "listen port. format: ip:port. e.g. 127.0.0.1:7001"},
    {&ServerOptions::to_port, "to_port", 't', "target port. format: ip:port. e.g. 127.0.0.2:7001"},
    {&ServerOptions::cert, "cert", 'c', "public key for tls"},
    {&ServerOptions::key, "key", 'k', "private key for tls"},
}};

enum class Flag { Help, Version };

struct FlagOption {
    Flag flag;
    std::string_view long_name;
    char short_name;
    std::string_view help;
};

constexpr std::array<FlagOption, 2> flag_options{{
    {Flag::Help, "help", 'h', "Print help"},
    {Flag::Version, "version", 'V', "Print version"},
}};

// An unknown long option is compared with these to suggest what was meant.
constexpr std::array<std::string_view, 6> long_names{"listen_port", "to_port", "cert",
                                                     "key",         "help",    "version"};

std::string value_form(const ValueOption& option) {
    return "--" + std::string(option.long_name) + " <VALUE>";
}

// Shows each value option in table order and leaves out the flags, since the value options are the
// required ones.
std::string usage_line(std::string_view program_name) {
    std::string line = "Usage: " + std::string(program_name);
    for (const auto& option : value_options)
        line += " " + value_form(option);
    return line;
}

// Builds the left column first, because its widest entry must be known before any row can be
// padded.
std::string help_text(std::string_view program_name) {
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const auto& option : value_options)
        rows.emplace_back(std::string("-") + option.short_name + ", " + value_form(option),
                          option.help);
    for (const auto& option : flag_options)
        rows.emplace_back(
            std::string("-") + option.short_name + ", --" + std::string(option.long_name),
            option.help);
    // The widest form is "-l, --listen_port <VALUE>" with 25 characters. "-c, --cert <VALUE>" has
    // 18, so it gets 25 - 18 + 2 = 9 spaces, and every help text starts in the same column.
    std::size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());

    std::string text = std::string(about) + "\n\n" + usage_line(program_name) + "\n\nOptions:\n";
    for (const auto& [form, help] : rows)
        text += "  " + form + std::string(width - form.size() + 2, ' ') + std::string(help) + "\n";
    text += "\n" + std::string(after_help) + "\n";
    return text;
}

// Whether an error text repeats the usage line; a missing value does not.
enum class Usage { Shown, Omitted };

// Single pass over the arguments, left to right. The first error or flag ends it, so "--help"
// after a bad argument is never reached, while "--help" before one still prints help. An instance
// is good for one `run`, because the position and the options seen are not reset.
class Parser {
  public:
    Parser(std::string_view program_name, std::span<const std::string_view> args)
        : program_name_(program_name), args_(args) {}

    // Each step returns an outcome to end parsing or nullopt to carry on. A step may itself move
    // `next_` on when it consumes the following argument. A lone "-" is neither an option nor a
    // flag and ends up as unexpected.
    CommandLineOutcome run() {
        while (next_ < args_.size()) {
            const std::string_view arg = args_[next_++];
            if (!qorinlib::is_valid_utf8(arg))
                return invalid_utf8();
            std::optional<CommandLineOutcome> ended;
            if (arg == "--")
                ended = after_end_of_options();
            else if (arg.starts_with("--"))
                ended = long_option(arg);
            else if (arg.starts_with("-") && arg.size() > 1)
                ended = short_cluster(arg);
            else
                ended = unexpected(arg);
            if (ended)
                return std::move(*ended);
        }
        return finish();
    }

  private:
    using Step = std::optional<CommandLineOutcome>;

    // A trailing "--" is accepted and changes nothing; the required options are still checked
    // afterwards.
    Step after_end_of_options() {
        // No positional arguments exist, so whatever follows "--" is extra.
        if (next_ == args_.size())
            return std::nullopt;
        const std::string_view arg = args_[next_++];
        if (!qorinlib::is_valid_utf8(arg))
            return invalid_utf8();
        return unexpected(arg);
    }

    // Handles "--name" and "--name=value". Names must match in full: "--cer" is not taken for
    // "--cert".
    Step long_option(std::string_view arg) {
        const std::string_view body = arg.substr(2);
        const std::size_t equals = body.find('=');
        // Only the first '=' splits: "--cert=a=b" gives the name "cert" and the value "a=b".
        // Without one, `equals` is npos and the name is the whole body.
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> attached;
        if (equals != std::string_view::npos)
            attached = body.substr(equals + 1);

        for (const auto& option : value_options) {
            if (option.long_name == name)
                return take_value(option, attached);
        }
        for (const auto& option : flag_options) {
            if (option.long_name == name) {
                // "--cert=" yields an empty attached value, which differs from none, so "--help="
                // is rejected too.
                if (attached)
                    return reject("unexpected value '" + std::string(*attached) + "' for '--" +
                                  std::string(name) + "' found; no more were expected");
                return flag(option.flag);
            }
        }
        // The message shows the argument as typed, with any "=value", while the search for a
        // similar name uses the name alone.
        return unexpected(arg, similar_name(name, long_names));
    }

    // "-lVALUE", "-l=VALUE" and "-l VALUE"; flags may be grouped ("-hV"), the
    // first of them decides.
    Step short_cluster(std::string_view arg) {
        // Index 0 is the dash. `at` is moved past each character as it is read, so at - 1 is that
        // character's position below.
        std::size_t at = 1;
        while (at < arg.size()) {
            const char c = arg[at++];
            for (const auto& option : value_options) {
                if (option.short_name != c)
                    continue;
                std::optional<std::string_view> attached;
                // For "-l=x" `at` is 2 and the value starts at 3; for "-lx" it starts at 2. Only
                // one '=' is dropped, so "-l==x" gives "=x". A bare "-l" leaves `attached` unset,
                // and the value comes from the next argument.
                if (at < arg.size())
                    attached = arg.substr(arg[at] == '=' ? at + 1 : at);
                return take_value(option, attached);
            }
            for (const auto& option : flag_options) {
                if (option.short_name == c)
                    return flag(option.flag);
            }
            // The whole character, which may be several bytes: the argument is valid UTF-8.
            std::size_t end = at - 1;
            qorinlib::decode_utf8(arg, end);
            return unexpected("-" + std::string(arg.substr(at - 1, end - (at - 1))));
        }
        return std::nullopt;
    }

    // Stores the value from `attached` or, without one, from the next argument. A repeated option
    // is refused before its value is looked at, so the first value is never overwritten.
    Step take_value(const ValueOption& option, std::optional<std::string_view> attached) {
        std::string& field = options_.*(option.field);
        // The index is the distance from the start of the table, so `option` must refer to an
        // element of `value_options` itself and never to a copy.
        bool& seen = seen_[static_cast<std::size_t>(&option - value_options.data())];
        if (seen)
            return reject("the argument '" + value_form(option) +
                          "' cannot be used multiple times");
        seen = true;
        // An attached value is taken as it is, even when empty or starting with '-'. It needs no
        // UTF-8 check, being part of an argument that `run` has already checked.
        if (attached) {
            field = std::string(*attached);
            return std::nullopt;
        }
        // A following argument that looks like an option is not taken as the
        // value: "--cert --key k.pem" is a forgotten value, not a file named
        // "--key". "--cert=-odd-name" still passes such a value.
        if (next_ == args_.size() || (args_[next_].starts_with("-") && args_[next_].size() > 1))
            return reject(
                "a value is required for '" + value_form(option) + "' but none was supplied",
                Usage::Omitted);
        // This argument bypasses the check in `run`, so it is checked here. A lone "-" gets this
        // far and is accepted as a value.
        const std::string_view value = args_[next_++];
        if (!qorinlib::is_valid_utf8(value))
            return invalid_utf8();
        field = std::string(value);
        return std::nullopt;
    }

    // Returns before `finish` can run, so help and version work without the required options. The
    // exit status keeps its default of 0.
    CommandLineOutcome flag(Flag which) const {
        CommandLineOutcome out;
        if (which == Flag::Help) {
            out.action = CommandLineOutcome::Action::PrintHelp;
            out.text = help_text(program_name_);
        } else {
            out.action = CommandLineOutcome::Action::PrintVersion;
            // Uses the fixed command name, whereas help and usage show the name the program was
            // started by.
            out.text = std::string(command_name) + " " + std::string(command_version) + "\n";
        }
        return out;
    }

    CommandLineOutcome unexpected(std::string_view arg,
                                  std::optional<std::string_view> similar = std::nullopt) const {
        std::string message = "unexpected argument '" + std::string(arg) + "' found";
        if (similar)
            message += "\n\n  tip: a similar argument exists: '--" + std::string(*similar) + "'";
        return reject(message);
    }

    // The offending argument is not quoted, which keeps the error text itself valid UTF-8.
    CommandLineOutcome invalid_utf8() const {
        return reject("invalid UTF-8 was detected in one or more arguments");
    }

    // Collects all missing options into one error, in table order. It goes by `seen_` and not by
    // empty fields, so "--key=" counts as provided.
    CommandLineOutcome finish() const {
        std::string missing;
        for (std::size_t i = 0; i < value_options.size(); ++i) {
            if (!seen_[i])
                missing += "\n  " + value_form(value_options[i]);
        }
        if (!missing.empty())
            return reject("the following required arguments were not provided:" + missing);
        CommandLineOutcome out;
        out.options = options_;
        return out;
    }

    // Every error text is built here, which keeps the layout and exit status 2 the same for all of
    // them.
    CommandLineOutcome reject(const std::string& message, Usage usage = Usage::Shown) const {
        CommandLineOutcome out;
        out.action = CommandLineOutcome::Action::Reject;
        out.exit_status = 2;
        out.text = "error: " + message + "\n";
        if (usage == Usage::Shown)
            out.text += "\n" + usage_line(program_name_) + "\n";
        out.text += "\nFor more information, try '--help'.\n";
        return out;
    }

    std::string_view program_name_;
    // Views into the caller's strings, which must outlive the parser; the stored options are
    // copies.
    std::span<const std::string_view> args_;
    std::size_t next_ = 0;
    ServerOptions options_;
    std::array<bool, value_options.size()> seen_{};
};

// The file-name part of the path the program was started by. It is only
// shown, never parsed, so undecodable bytes become U+FFFD instead of an error.
std::string program_name_from(std::string_view path) {
    // '/' everywhere, and the system's own separator ('\\' on Windows).
    constexpr char separators[] = {
        '/', static_cast<char>(std::filesystem::path::preferred_separator), '\0'};
    // `separators` is searched as a C string and so needs its closing '\0'. "/opt/bin/srv" becomes
    // "srv"; a path without a separator stays whole.
    if (const std::size_t slash = path.find_last_of(separators); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    // Reached when there is no program path or it ends in a separator.
    if (path.empty())
        return std::string(command_name);
    return qorinlib::utf8_lossy(path);
}

}  // namespace

CommandLineOutcome parse_command_line(std::string_view program_name,
                                      std::span<const std::string_view> args) {
    return Parser(program_name, args).run();
}

ServerOptions parse_server_options(std::span<char* const> argv) {
    // Owns the bytes that `args` points into, so it has to live until parsing is done.
    const std::vector<std::string> arguments = process_arguments(argv);
    const std::string program_name =
        program_name_from(arguments.empty() ? std::string_view() : arguments.front());
    std::vector<std::string_view> args;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        args.emplace_back(arguments[i]);

    CommandLineOutcome outcome = parse_command_line(program_name, args);
    if (outcome.action == CommandLineOutcome::Action::Run)
        return std::move(outcome.options);

    std::FILE* stream = outcome.action == CommandLineOutcome::Action::Reject ? stderr : stdout;
    std::fwrite(outcome.text.data(), 1, outcome.text.size(), stream);
    // `_Exit` does not flush C streams, so without this, text still buffered for a redirected
    // stream could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // Runtime threads are already running: end here without static destructors
    // or an orderly shutdown, as nothing has been started on the runtime yet.
    std::_Exit(outcome.exit_status);
}

}  // namespace qorin
