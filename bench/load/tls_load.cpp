// Load generator for TLS terminators: drives one terminator on loopback and
// serves its target in the same single-threaded loop, then prints one
// `result` line of key=value figures for bench/compare to read.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "client_fleet.hpp"
#include "load_options.hpp"
#include "process_usage.hpp"
#include "target_service.hpp"

using namespace qorin::bench;

namespace {

// Matches the target to the workload. Requests with beside above 0 lets each connection choose its
// role by its first byte; with beside at 0 a plain Echo is enough. Handshakes, Idle and Stalled
// take the default, Echo.
TargetBehaviour target_behaviour(const LoadOptions& options) {
    switch (options.workload) {
        case Workload::Download:
            return TargetBehaviour::Source;
        case Workload::Upload:
            return TargetBehaviour::Sink;
        case Workload::Requests:
            return options.beside > 0 ? TargetBehaviour::ChosenByFirstByte : TargetBehaviour::Echo;
        default:
            return TargetBehaviour::Echo;
    }
}

// The word goes into the result line. There is no default case, so a compiler that checks enum
// switches can point out a workload added without a name; a value outside the enum gives "?".
const char* workload_name(Workload workload) {
    switch (workload) {
        case Workload::Download:
            return "download";
        case Workload::Upload:
            return "upload";
        case Workload::Requests:
            return "requests";
        case Workload::Handshakes:
            return "handshakes";
        case Workload::Idle:
            return "idle";
        case Workload::Stalled:
            return "stalled";
    }
    return "?";
}

// Client and target sockets of ten thousand connections, plus slack.
void raise_descriptor_limit() {
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges. If either call
    // fails, the run goes on with the limit it had.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// User plus system time of this whole process, so clients and target together. The microsecond
// parts may add up to more than a second: 1.7 s user and 0.6 s system give 1 + 1300000 / 1e6 =
// 2.3.
double own_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Holds the counters by value, so the first snapshot keeps its figures while the fleet and target
// count on. snapshot() fills the fields by position: keep their order the same in both places.
struct Snapshot {
    Clock::time_point at;
    FleetCounters fleet;
    TargetCounters target;
    double terminator_cpu = 0;
    double load_cpu = 0;
};

class LoadRun {
  public:
    explicit LoadRun(const LoadOptions& options)
        : options_(options),
          target_(poller_, options.target_ip.c_str(), options.target_port,
                  target_behaviour(options)),
          fleet_(poller_, options) {}

    int run() {
        return options_.workload == Workload::Idle || options_.workload == Workload::Stalled
                   ? run_held()
                   : run_timed();
    }

  private:
    // Runs the shared loop until end has passed or done() is true; both are checked once a turn,
    // before the fleet's tick. A turn that has begun is finished, so the return can come a little
    // after end.
    void run_until(Clock::time_point end, const std::function<bool()>& done) {
        for (;;) {
            const auto now = Clock::now();
            if (now >= end || done()) {
                return;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
            // The fleet says how long it can wait, and the time left caps that. Taking the minimum
            // in 64 bits before narrowing matters for run_held(), whose end is time_point::max():
            // the microseconds left would not fit an int.
            const int wait = fleet_.tick(now);
            poller_.poll_once(static_cast<int>(std::min<std::int64_t>(wait, left)));
        }
    }

    // Turns fractional seconds into whole clock ticks, so 0.5 becomes half a second; the cast is
    // explicit because fractions of a tick are cut off.
    static Clock::duration seconds(double value) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
    }

    // Braced values are evaluated left to right: the clock first, then the counters, then CPU
    // time. Both ends of a window are read in this order, so the small lag after the clock reading
    // occurs at both.
    Snapshot snapshot() const {
        return {Clock::now(), fleet_.counters(), target_.counters(),
                qorin::testing::cpu_seconds(options_.pids), own_cpu_seconds()};
    }

    // Throughput, rates and latency over a measured window after a warm-up.
    int run_timed() {
        // Connections open during the warm-up, so the first snapshot comes after that burst.
        // Latency recording starts right after it, to cover nearly the same window as the
        // counters.
        fleet_.start();
        run_until(Clock::now() + seconds(options_.warmup_seconds), [] { return false; });
        const Snapshot first = snapshot();
        fleet_.start_recording();
        run_until(Clock::now() + seconds(options_.seconds), [] { return false; });
        const Snapshot last = snapshot();
        fleet_.stop_recording(last.at);
        // Uses the snapshots' own times, not the requested length, because the last turn can
        // overrun: if 10 s were asked and 10.004 s passed, rates must be divided by 10.004.
        const double elapsed = std::chrono::duration<double>(last.at - first.at).count();
        auto& latencies = fleet_.latencies();
        // Counters are printed as growth over the window: 1000 requests at the first snapshot and
        // 5000 at the last print 4000. The errors figure is taken from zero, so it includes those
        // of the warm-up.
        std::printf(
            "result workload=%s connections=%d beside=%d rate=%.0f plain=%d resume=%d "
            "seconds=%.3f terminator_cpu_seconds=%.3f load_cpu_seconds=%.3f "
            "bytes_received=%llu bytes_sent=%llu target_bytes_received=%llu "
            "target_bytes_sent=%llu requests=%llu handshakes=%llu resumed=%llu tickets=%llu "
            "errors=%llu latency_samples=%zu p50_us=%.1f p99_us=%.1f p999_us=%.1f\n",
            workload_name(options_.workload), options_.connections, options_.beside, options_.rate,
            options_.plain ? 1 : 0, options_.resume ? 1 : 0, elapsed,
            last.terminator_cpu - first.terminator_cpu, last.load_cpu - first.load_cpu,
            delta(first.fleet.bytes_received, last.fleet.bytes_received),
            delta(first.fleet.bytes_sent, last.fleet.bytes_sent),
            delta(first.target.bytes_received, last.target.bytes_received),
            delta(first.target.bytes_sent, last.target.bytes_sent),
            delta(first.fleet.requests, last.fleet.requests),
            delta(first.fleet.handshakes, last.fleet.handshakes),
            delta(first.fleet.resumed, last.fleet.resumed),
            delta(first.fleet.tickets, last.fleet.tickets), delta(0, last.fleet.errors),
            latencies.count(), latencies.percentile_us(0.50), latencies.percentile_us(0.99),
            latencies.percentile_us(0.999));
        return last.fleet.errors == 0 ? 0 : 1;
    }

    // Memory per held connection: the terminator's growth from before the
    // first connection to when all are open, divided by their number.
    int run_held() {
        // Must be read before start(), since it is the baseline that the growth per connection is
        // measured from.
        const qorin::testing::MemoryUse before = qorin::testing::memory_use(options_.pids);
        fleet_.start();
        const auto started = Clock::now();
        // Gives up when opening stops moving, not after a fixed time: a
        // terminator that stops answering should not hold the run for long.
        auto last_progress = fleet_.progress();
        auto moved_at = started;
        // There is no fixed deadline; the lambda alone ends this phase. It returns true once the
        // fleet has settled or progress has stood still for longer than the open timeout.
        run_until(Clock::time_point::max(), [&] {
            const auto now = Clock::now();
            // A change in progress restarts the timeout. With a timeout of 10 s, opening may take
            // minutes as long as something moves within each 10 s.
            if (fleet_.progress() != last_progress) {
                last_progress = fleet_.progress();
                moved_at = now;
            }
            return fleet_.all_settled() || now - moved_at > seconds(options_.open_timeout_seconds);
        });
        const double open_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        // Let the terminator finish what the last connections started (the
        // target connections of idle ones, freed handshake scratch).
        run_until(Clock::now() + seconds(options_.warmup_seconds), [] { return false; });
        const qorin::testing::MemoryUse after = qorin::testing::memory_use(options_.pids);
        const auto& counters = fleet_.counters();
        const auto closed = fleet_.parked_but_closed();
        // Connections that settled and closed later no longer count as held: 1000 settled with 3
        // closed leaves 997, which is the divisor below. Growth from 10000 to 29940 KiB then
        // prints 20.00 per connection; with none held it prints 0.
        const long held = static_cast<long>(counters.settled - closed);
        std::printf(
            "result workload=%s connections=%d plain=%d held=%ld open_seconds=%.3f "
            "target_open=%llu errors=%llu closed_while_held=%llu rss_kib_before=%ld "
            "pss_kib_before=%ld rss_kib=%ld "
            "pss_kib=%ld rss_kib_per_connection=%.2f pss_kib_per_connection=%.2f\n",
            workload_name(options_.workload), options_.connections, options_.plain ? 1 : 0, held,
            open_seconds, static_cast<unsigned long long>(target_.counters().open),
            static_cast<unsigned long long>(counters.errors),
            static_cast<unsigned long long>(closed), before.rss_kib, before.pss_kib, after.rss_kib,
            after.pss_kib,
            held > 0 ? static_cast<double>(after.rss_kib - before.rss_kib) / held : 0.0,
            held > 0 ? static_cast<double>(after.pss_kib - before.pss_kib) / held : 0.0);
        // Success needs the full number of connections still held, not merely a run without
        // errors, because a smaller number would make the average hard to compare.
        return counters.errors == 0 && closed == 0 && held == options_.connections ? 0 : 1;
    }

    // The subtraction is unsigned, so last must not be below first. The cast gives printf the
    // exact type that %llu expects, which uint64_t is not on every platform.
    static unsigned long long delta(std::uint64_t first, std::uint64_t last) {
        return static_cast<unsigned long long>(last - first);
    }

    const LoadOptions& options_;
    // Declared before target_ and fleet_, which are constructed with a reference to it: members
    // are built in this order and destroyed in reverse, so the poller outlives both.
    Poller poller_;
    TargetService target_;
    ClientFleet fleet_;
};

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(load_usage, stdout);
        return 0;
    }
    try {
        // LoadRun keeps a reference to these options, so they must be declared before it and
        // outlive it.
        const LoadOptions options = parse_load_options(argc, argv);
        LoadRun run(options);
        const int status = run.run();
        std::fflush(stdout);
        return status;
    } catch (const std::invalid_argument& e) {
        // This handler must come before the one for std::exception, its base class. Bad arguments
        // exit with 2 and show the usage; other failures exit with 1, as does a run that counted
        // errors.
        std::fprintf(stderr, "tls_load: %s\n%s", e.what(), load_usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tls_load: %s\n", e.what());
        return 1;
    }
}
