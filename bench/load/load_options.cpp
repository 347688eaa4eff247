/*
 * Turns the command line into a LoadOptions, or throws std::invalid_argument at the first argument
 * it cannot accept. The first argument picks the workload; the rest are read left to right, flags
 * alone and other options together with the argument after them, so a repeated option keeps its
 * last value. Numbers go through one parser, and its callers narrow the result to their field's
 * type. Checks for required and minimum values wait until the loop is over, so the order of
 * options does not matter.
 */
#include "load_options.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace qorin::bench {

const char* const load_usage =
    "usage: tls_load WORKLOAD --connect PORT --target PORT [options]\n"
    "  WORKLOAD: download | upload | requests | handshakes | idle | stalled\n"
    "  --connect PORT         the terminator's port on 127.0.0.1\n"
    "  --target PORT          port on 127.0.0.1 where this program serves the target\n"
    "  --connections N        connections (handshakes: in flight at once)   [1]\n"
    "  --warmup S             seconds before the measured window            [1]\n"
    "  --seconds S            length of the measured window                 [5]\n"
    "  --request-bytes N      size of one request and of its echo           [64]\n"
    "  --rate R               requests per second in total (open loop)      [closed loop]\n"
    "  --beside K             download connections beside the requests      [0]\n"
    "  --resume               handshakes resume with the last ticket received\n"
    "  --plain                plain TCP instead of TLS\n"
    "  --open-timeout S       idle/stalled: give up after S s without progress [30]\n"
    "  --pid P[,P...]         the terminator's processes, for CPU and memory\n";

namespace {

// The match is exact and case-sensitive; an unlisted word throws instead of falling back to a
// default.
Workload parse_workload(std::string_view text) {
    if (text == "download")
        return Workload::Download;
    if (text == "upload")
        return Workload::Upload;
    if (text == "requests")
        return Workload::Requests;
    if (text == "handshakes")
        return Workload::Handshakes;
    if (text == "idle")
        return Workload::Idle;
    if (text == "stalled")
        return Workload::Stalled;
    throw std::invalid_argument("unknown workload: " + std::string(text));
}

double parse_number(std::string_view name, const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // `end == text` means nothing was parsed, as for "abc" or an empty argument; a tail, as in
    // "5s", leaves `*end` non-zero. Zero passes, since `--rate 0` asks for the closed loop.
    if (end == text || *end != '\0' || value < 0) {
        throw std::invalid_argument(std::string(name) + " needs a non-negative number");
    }
    return value;
}

std::uint16_t parse_port(std::string_view name, const char* text) {
    const double value = parse_number(name, text);
    // The range is checked on the double, before narrowing, so 65536 is refused and cannot wrap to
    // 0.
    if (value < 1 || value > 65535) {
        throw std::invalid_argument(std::string(name) + " needs a port number");
    }
    return static_cast<std::uint16_t>(value);
}

// "12,34" yields 12, then 34. Empty text yields an empty list and a trailing comma is accepted,
// but an empty piece before a comma makes parse_number throw.
std::vector<pid_t> parse_pids(const char* text) {
    std::vector<pid_t> pids;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        // The copy supplies the terminating zero that strtod needs; without a comma, `substr(0,
        // npos)` takes all that is left.
        const std::string one(rest.substr(0, comma));
        pids.push_back(static_cast<pid_t>(parse_number("--pid", one.c_str())));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return pids;
}

}  // namespace

LoadOptions parse_load_options(int argc, char** argv) {
    if (argc < 2) {
        throw std::invalid_argument("no workload given");
    }
    LoadOptions options;
    options.workload = parse_workload(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string_view name(argv[i]);
        if (name == "--resume") {
            options.resume = true;
            continue;
        }
        if (name == "--plain") {
            options.plain = true;
            continue;
        }
        // Flags have already continued, so whatever gets here must be followed by a value. An
        // unknown name in last place is therefore reported as lacking one.
        if (i + 1 >= argc) {
            throw std::invalid_argument(std::string(name) + " needs a value");
        }
        // Advancing `i` here keeps the loop from reading the value as the next option name.
        const char* value = argv[++i];
        if (name == "--connect") {
            options.connect_port = parse_port(name, value);
        } else if (name == "--target") {
            options.target_port = parse_port(name, value);
        } else if (name == "--connections") {
            options.connections = static_cast<int>(parse_number(name, value));
        } else if (name == "--warmup") {
            options.warmup_seconds = parse_number(name, value);
        } else if (name == "--seconds") {
            options.seconds = parse_number(name, value);
        } else if (name == "--request-bytes") {
            options.request_bytes = static_cast<std::size_t>(parse_number(name, value));
        } else if (name == "--rate") {
            options.rate = parse_number(name, value);
        } else if (name == "--beside") {
            options.beside = static_cast<int>(parse_number(name, value));
        } else if (name == "--open-timeout") {
            options.open_timeout_seconds = parse_number(name, value);
        } else if (name == "--pid") {
            options.pids = parse_pids(value);
        } else {
            throw std::invalid_argument("unknown option: " + std::string(name));
        }
    }
    // parse_port refuses 0, so a port that is still 0 was not given.
    if (options.connect_port == 0 || options.target_port == 0) {
        throw std::invalid_argument("--connect and --target are required");
    }
    // Checked after narrowing: `--connections 0.5` has become 0 by now and is refused.
    if (options.connections < 1 || options.request_bytes < 1) {
        throw std::invalid_argument("--connections and --request-bytes must be at least 1");
    }
    return options;
}

}  // namespace qorin::bench
