// The load generator's clients: every TLS (or plain) connection to the
// terminator, the workload each one runs, and the counters the run reports.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "latency_record.hpp"
#include "load_options.hpp"
#include "poller.hpp"
#include "tls/openssl_handles.hpp"

namespace qorin::bench {

using Clock = std::chrono::steady_clock;

struct FleetCounters {
    std::uint64_t bytes_received = 0;  // application bytes from the terminator
    std::uint64_t bytes_sent = 0;      // application bytes to the terminator
    std::uint64_t requests = 0;        // round trips completed
    std::uint64_t handshakes = 0;      // handshakes workload: connections completed
    std::uint64_t resumed = 0;         // of those, resumed with a ticket
    std::uint64_t tickets = 0;         // session tickets received
    std::uint64_t errors = 0;          // connections that failed
    std::uint64_t settled = 0;         // idle: round trip done; stalled: server answered
};

using tls::UniqueSsl;
using tls::UniqueSslCtx;
using tls::UniqueSslSession;

class ClientFleet {
  public:
    ClientFleet(Poller& poller, const LoadOptions& options);
    ~ClientFleet();

    void start();
    // Sends open-loop requests that are due and opens connections still to
    // be opened; returns how long the loop may wait before the next call, in
    // microseconds.
    int tick(Clock::time_point now);

    // Latencies count only from here on, so the warm-up stays out of them.
    void start_recording();
    // Requests still unanswered at the end count with their age so far: a
    // terminator that starves a connection must not look fast for it.
    void stop_recording(Clock::time_point now);
    bool all_settled() const;
    // Stalled connections the terminator has closed since they were parked.
    std::uint64_t parked_but_closed() const;
    // Settled and failed connections: how far opening has come.
    std::uint64_t progress() const { return counters_.settled + counters_.errors; }

    const FleetCounters& counters() const { return counters_; }
    LatencyRecord& latencies() { return latencies_; }

  private:
    class Connection;
    friend class Connection;

    enum class Role { Download, Upload, Requests, Handshake, Idle, Stalled, BesideDownload };

    void open(Role role);
    void ended(Connection& connection, bool failed);
    void request_done(Connection& connection, Clock::time_point started);
    void keep_ticket(SSL_SESSION* session);
    static int on_new_session(SSL* ssl, SSL_SESSION* session);

    Poller& poller_;
    const LoadOptions& options_;
    UniqueSslCtx context_;
    FleetCounters counters_;
    LatencyRecord latencies_;
    bool recording_ = false;

    std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
    std::vector<Connection*> request_connections_;
    int still_to_open_ = 0;
    int opening_ = 0;

    // Open loop: the next request's planned start; latency counts from the
    // plan, so a late send is charged to the terminator that made it late.
    Clock::time_point next_request_at_{};
    Clock::duration request_interval_{};
    std::size_t next_request_connection_ = 0;

    // Tickets not used yet; each serves one resumption.
    std::deque<UniqueSslSession> tickets_;

    // One read buffer for all connections: the loop is single-threaded.
    std::array<char, 65536> read_buffer_{};
    std::array<char, 16384> write_buffer_{};
};

}  // namespace qorin::bench
