// What one run of the load generator does, from its command line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qorin::bench {

enum class Workload {
    Download,    // the target sends without pause; clients read
    Upload,      // clients send without pause; the target discards
    Requests,    // small requests echoed back, closed loop or at a fixed rate
    Handshakes,  // connect, handshake, one small round trip, close; again
    Idle,        // open connections, one round trip each, then hold them idle
    Stalled,     // open connections that send a ClientHello and nothing more
};

struct LoadOptions {
    Workload workload = Workload::Requests;
    std::string connect_ip = "127.0.0.1";
    std::uint16_t connect_port = 0;
    std::string target_ip = "127.0.0.1";
    std::uint16_t target_port = 0;
    int connections = 1;
    double warmup_seconds = 1;
    double seconds = 5;
    std::size_t request_bytes = 64;
    // Requests per second over all request connections; 0 sends the next
    // request of a connection as soon as its answer is in (closed loop).
    double rate = 0;
    // Download connections that run beside the request connections.
    int beside = 0;
    bool resume = false;
    bool plain = false;
    // Idle and Stalled give up opening when no connection settled or failed
    // for this long.
    double open_timeout_seconds = 30;
    std::vector<pid_t> pids;
};

// Throws std::invalid_argument with a readable reason on a bad command line.
LoadOptions parse_load_options(int argc, char** argv);

extern const char* const load_usage;

}  // namespace qorin::bench
