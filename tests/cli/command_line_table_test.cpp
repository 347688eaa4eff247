// Every command-line case as one table: arguments in, standard output,
// standard error and exit status out (and the options, when start-up goes on).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "main/command_line.hpp"

namespace qorin {
namespace {

// The name the program was "started" under; usage lines must show it, the
// version line must not.
constexpr std::string_view program = "qts";

// The strings from here to the table are initialised from top to bottom. This one and
// more_information must stay above invalid_utf8 and cases, whose initialisers read them through
// the helper functions; moved below, they would be read before they are constructed.
const std::string usage =
    "Usage: qts --listen_port <VALUE> --to_port <VALUE> --cert <VALUE> --key <VALUE>\n";

// Compared byte for byte, column spacing included. It spells out its own usage line, so a change
// to an option's name has to be made both here and in usage.
const std::string help =
    "A CLI tool for establishing TLS connections as a server.\n"
    "\n"
    "Usage: qts --listen_port <VALUE> --to_port <VALUE> --cert <VALUE> --key <VALUE>\n"
    "\n"
    "Options:\n"
    "  -l, --listen_port <VALUE>  listen port. format: ip:port. e.g. 127.0.0.1:7001\n"
    "  -t, --to_port <VALUE>      target port. format: ip:port. e.g. 127.0.0.2:7001\n"
    "  -c, --cert <VALUE>         public key for tls\n"
    "  -k, --key <VALUE>          private key for tls\n"
    "  -h, --help                 Print help\n"
    "  -V, --version              Print version\n"
    "\n"
    "Compatible with qorin tls client v1.3.0\n"
    "\n"
    "User guide: https://qorin.example/qorin_tls_server/README.md\n";

// Holds the fixed program name, not "qts", so a version line built from the started name fails.
const std::string version = "qorin_tls_server 1.3.0\n";

// Starts with a newline, which makes the blank line after a text that already ends in one.
const std::string more_information = "\nFor more information, try '--help'.\n";

// Takes a message without a final newline. For "unexpected argument '-x' found" the result is that
// line after "error: ", a blank line, the usage line, a blank line and the pointer to --help.
std::string error_with_usage(const std::string& message) {
    return "error: " + message + "\n\n" + usage + more_information;
}

// For a long option pass the argument as typed, value included ("--timeout=5"); for grouped short
// letters pass only the one that failed, as "-xh" is reported as "-x".
std::string unexpected(const std::string& arg) {
    return error_with_usage("unexpected argument '" + arg + "' found");
}

// The two names differ in form: "--to-port=b" is quoted with its value, while the tip gives the
// bare "--to_port".
std::string unexpected_similar(const std::string& arg, const std::string& similar) {
    return error_with_usage("unexpected argument '" + arg +
                            "' found\n\n  tip: a similar argument " + "exists: '" + similar + "'");
}

// This error has no usage line, so it cannot go through error_with_usage. Its single newline and
// the one that opens more_information leave one blank line between them.
std::string value_required(const std::string& form) {
    return "error: a value is required for '" + form + "' but none was supplied\n" +
           more_information;
}

// The form is the long name with its placeholder, such as "--key <VALUE>", even when the repeated
// option was typed as "-k".
std::string used_twice(const std::string& form) {
    return error_with_usage("the argument '" + form + "' cannot be used multiple times");
}

// One text for every row with bad bytes: it never quotes the argument, which could not be printed
// as text.
const std::string invalid_utf8 =
    error_with_usage("invalid UTF-8 was detected in one or more arguments");

// One row of the table. A row whose out and err are both empty stands for an accepted command
// line, so a rejected one must give its error text.
struct Case {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    std::string name;
    // The arguments alone, without the program name, which the test passes separately.
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status = 0;
    ServerOptions options{};  // checked only when the command line is accepted
};

// Names the row in failure reports instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// In the order listen_port, to_port, cert, key. The four values differ, so two options mixed up by
// the parser show.
const ServerOptions abcd{"a", "b", "c", "d"};

// Arguments are judged from left to right and the first that ends the run decides: "-h --bogus"
// prints help, "--bogus -h" is rejected. One equals sign after a short option is dropped, so
// "-c=c" gives "c" and "-l==a" gives "=a". A separate argument that looks like an option is not
// taken as a value, but a lone "-" is, and "--key=--help" passes because the value is attached. In
// "--key=d -k" the repetition is reported before the missing value.
const std::vector<Case> cases = {
    // Accepted command lines: every option form, any order, values as typed.
    {"long_forms",
     {"--listen_port", "a", "--to_port", "b", "--cert", "c", "--key", "d"},
     "",
     "",
     0,
     abcd},
    {"equals_forms_any_order",
     {"--key=d", "--cert=c", "--to_port=b", "--listen_port=a"},
     "",
     "",
     0,
     abcd},
    {"short_forms", {"-l", "a", "-tb", "-c=c", "-k", "d"}, "", "", 0, abcd},
    {"values_never_examined",
     {"-l", "foo", "--to_port=[::1]:7001", "-c", "zertifikat-ä.pem", "-k", "-"},
     "",
     "",
     0,
     {"foo", "[::1]:7001", "zertifikat-ä.pem", "-"}},
    {"empty_values_and_equals_inside",
     {"--cert=", "-k=", "-l==a", "--to_port", ""},
     "",
     "",
     0,
     {"=a", "", "", ""}},
    {"value_equals_help",
     {"-l", "a", "-t", "b", "-c", "c", "--key=--help"},
     "",
     "",
     0,
     {"a", "b", "c", "--help"}},
    {"double_dash_at_end", {"-l", "a", "-t", "b", "-c", "c", "-k", "d", "--"}, "", "", 0, abcd},

    // Help and version: the first of them wins, unless an error came first.
    {"help_long", {"--help"}, help, "", 0},
    {"help_short_with_options", {"-l", "a", "-h"}, help, "", 0},
    {"help_before_unknown", {"-h", "--bogus"}, help, "", 0},
    {"unknown_before_help", {"--bogus", "-h"}, "", unexpected("--bogus"), 2},
    {"help_before_invalid_utf8", {"-h", "\xff"}, help, "", 0},
    {"invalid_utf8_before_help", {"\xff", "-h"}, "", invalid_utf8, 2},
    {"help_before_version", {"--help", "--version"}, help, "", 0},
    {"version_long", {"--version"}, version, "", 0},
    {"version_short_then_junk", {"-l", "a", "-V", "-x", "extra"}, version, "", 0},
    {"grouped_flags_first_wins", {"-Vh"}, version, "", 0},
    {"help_after_double_dash_is_extra", {"--", "-h"}, "", unexpected("-h"), 2},
    {"help_with_value",
     {"--help=yes"},
     "",
     error_with_usage("unexpected value 'yes' for '--help' found; no more were expected"),
     2},

    // Missing options, listed in definition order.
    {"no_arguments",
     {},
     "",
     "error: the following required arguments were not provided:\n"
     "  --listen_port <VALUE>\n"
     "  --to_port <VALUE>\n"
     "  --cert <VALUE>\n"
     "  --key <VALUE>\n"
     "\n"
     "Usage: qts --listen_port <VALUE> --to_port <VALUE> --cert <VALUE> --key <VALUE>\n"
     "\n"
     "For more information, try '--help'.\n",
     2},
    {"two_missing",
     {"-k", "d", "-l", "a"},
     "",
     error_with_usage("the following required arguments were not provided:\n"
                      "  --to_port <VALUE>\n"
                      "  --cert <VALUE>"),
     2},

    // Unrecognised arguments, with a tip only for a near miss of a long name.
    {"hyphen_for_underscore",
     {"--listen-port", "a"},
     "",
     unexpected_similar("--listen-port", "--listen_port"),
     2},
    {"hyphen_for_underscore_with_value",
     {"--to-port=b"},
     "",
     unexpected_similar("--to-port=b", "--to_port"),
     2},
    {"longer_name", {"--certificate", "c"}, "", unexpected_similar("--certificate", "--cert"), 2},
    {"misspelt_flag", {"--verison"}, "", unexpected_similar("--verison", "--version"), 2},
    {"unrelated_long", {"--bogus"}, "", unexpected("--bogus"), 2},
    {"unrelated_long_2", {"--timeout=5"}, "", unexpected("--timeout=5"), 2},
    {"positional", {"-l", "a", "foo"}, "", unexpected("foo"), 2},
    {"lone_dash", {"-"}, "", unexpected("-"), 2},
    {"unknown_short", {"-x"}, "", unexpected("-x"), 2},
    {"unknown_short_multibyte", {"-é"}, "", unexpected("-é"), 2},
    {"unknown_short_after_flag_letter", {"-xh"}, "", unexpected("-x"), 2},
    {"option_after_double_dash", {"--", "-l", "a"}, "", unexpected("-l"), 2},
    {"extra_after_double_dash",
     {"-l", "a", "-t", "b", "-c", "c", "-k", "d", "--", "extra"},
     "",
     unexpected("extra"),
     2},

    // Missing values: the option's long form, and no usage line.
    {"long_without_value", {"-l", "a", "--cert"}, "", value_required("--cert <VALUE>"), 2},
    {"short_without_value", {"-t"}, "", value_required("--to_port <VALUE>"), 2},
    {"option_taken_for_value",
     {"--cert", "--key", "k.pem"},
     "",
     value_required("--cert <VALUE>"),
     2},
    {"unknown_option_taken_for_value", {"-c", "-x"}, "", value_required("--cert <VALUE>"), 2},
    {"double_dash_taken_for_value", {"-k", "--", "d"}, "", value_required("--key <VALUE>"), 2},
    {"missing_value_before_help",
     {"--listen_port", "-h"},
     "",
     value_required("--listen_port <VALUE>"),
     2},

    // Options given twice, whatever the forms.
    {"twice_mixed_forms",
     {"-l", "a", "--listen_port=b"},
     "",
     used_twice("--listen_port <VALUE>"),
     2},
    {"twice_without_second_value", {"--key=d", "-k"}, "", used_twice("--key <VALUE>"), 2},

    // Bytes that are not UTF-8: stray, a separate value, an attached value.
    {"invalid_utf8_alone", {"\xc3"}, "", invalid_utf8, 2},
    {"invalid_utf8_value", {"-c", "cert\xff.pem"}, "", invalid_utf8, 2},
    {"overlong_slash_attached", {"--listen_port=\xc0\xaf"}, "", invalid_utf8, 2},
    {"surrogate_in_short_value", {"-k\xed\xa0\x80"}, "", invalid_utf8, 2},
    {"invalid_utf8_before_unknown", {"-l", "\xfe", "--bogus"}, "", invalid_utf8, 2},
};

// Holds no state; it ties the rows to the test below.
class CommandLineTable : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, PrintsAndEndsAsExpected) {
    const Case& c = GetParam();
    // The views point into the row's own strings, which outlive the call.
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    const CommandLineOutcome outcome = parse_command_line(program, args);

    using Action = CommandLineOutcome::Action;
    // The parser returns one text and an action. The action tells which stream the text is meant
    // for, and nothing is really printed here.
    const bool to_stdout =
        outcome.action == Action::PrintHelp || outcome.action == Action::PrintVersion;
    const bool to_stderr = outcome.action == Action::Reject;
    // Both streams are compared, the unused one as empty. Help text returned with Reject therefore
    // fails twice: missing from out and unexpected in err.
    EXPECT_EQ(to_stdout ? outcome.text : "", c.out);
    EXPECT_EQ(to_stderr ? outcome.text : "", c.err);
    EXPECT_EQ(outcome.exit_status, c.status);
    // Run is expected exactly when the row has no text. Without this line, PrintHelp with an empty
    // text and status 0 would pass for an accepted command line.
    EXPECT_EQ(outcome.action == Action::Run, c.out.empty() && c.err.empty());
    // When a row should run but does not, the check above has already failed, and comparing the
    // options would only add noise.
    if (outcome.action == Action::Run) {
        EXPECT_EQ(outcome.options.listen_port, c.options.listen_port);
        EXPECT_EQ(outcome.options.to_port, c.options.to_port);
        EXPECT_EQ(outcome.options.cert, c.options.cert);
        EXPECT_EQ(outcome.options.key, c.options.key);
    }
}

// The last argument names each test after its row, as in
// Cases/CommandLineTable.PrintsAndEndsAsExpected/help_long, instead of by its index. Rows can then
// be added or moved without renaming the others, and one can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTable, ::testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qorin
