// What the largest hellos a client can build cost the real server, beside an
// ordinary full handshake: server CPU and log per hello, and an ordinary
// client's handshake time while two clients loop on hostile hellos. Given
// several server binaries (an older build and this one, say), it measures
// them in alternating rounds of one run, so that both see the same machine.
// Run by hand, never by ctest:
//   hostile_hello_bench [--rounds N] [--hellos N] [BINARY...]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hostile_hellos.hpp"
#include "loopback.hpp"
#include "server.hpp"
#include "tls_client.hpp"

using namespace qorin::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct Cost {
    double cpu_ms = 0;     // server CPU per hello
    double log_bytes = 0;  // per hello
    double log_lines = 0;  // per hello
};

// CPU seconds of every thread of `pid`, from the scheduler's nanosecond
// counts: the tick counts of /proc/PID/stat are too coarse for one hello.
double precise_cpu_seconds(int pid) {
    double total = 0;
    std::error_code ec;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (stat >> nanoseconds)
            total += nanoseconds / 1e9;
    }
    return total;
}

// Ordinary handshakes that failed: any makes the run fail.
std::atomic<int> failed_handshakes{0};

bool ordinary_handshake(std::uint16_t port) {
    TlsTestClient client(port);
    if (client.handshake())
        return true;
    ++failed_handshakes;
    return false;
}

void hostile_hello(std::uint16_t port, const std::string& records) {
    Socket socket = connect_loopback(port);
    if (!socket || !socket.send_all(records))
        return;
    (void)socket.read_at_least(5, std::chrono::seconds(5));
    socket.shutdown_write();
    (void)socket.read_to_end(std::chrono::seconds(5));
}

// Lines of a log delta: read only for the small runs here.
std::size_t lines_of(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

template <class Connect>
Cost measure(RunningServer& server, int count, Connect connect) {
    const std::string before = server.log();
    const double cpu_before = precise_cpu_seconds(server.process().pid());
    for (int i = 0; i < count; ++i)
        connect();
    // The last connection's lines and CPU come after its client has gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cpu = precise_cpu_seconds(server.process().pid()) - cpu_before;
    const std::string after = server.log();
    const std::string added = after.size() >= before.size() ? after.substr(before.size()) : after;
    return {cpu * 1000 / count, static_cast<double>(added.size()) / count,
            static_cast<double>(lines_of(added)) / count};
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of each of `count` ordinary handshakes, one after another.
std::vector<double> handshake_times(std::uint16_t port, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (ordinary_handshake(port))
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return times;
}

struct Figures {
    std::map<std::string, std::vector<Cost>> costs;  // by row
    // Ordinary handshake medians per round: alone, and by the hostile hello
    // that two other clients loop on meanwhile.
    std::vector<double> alone_ms;
    std::map<std::string, std::vector<double>> beside_ms;
};

// The hellos that cost the most, before and after their amplification ended.
constexpr const char* looped_hellos[] = {"16,000 server names", "30,000 signature schemes"};

void one_round(const std::filesystem::path& binary, int hellos, Figures& figures) {
    LoopbackTarget target(echo());
    ServerLaunch launch;
    launch.binary = binary;
    RunningServer server(target.address(), launch);
    const auto port = server.port();

    figures.costs["plain full handshake"].push_back(
        measure(server, hellos, [&] { ordinary_handshake(port); }));
    const auto hostile = hostile_hellos();
    for (const auto& hello : hostile)
        figures.costs[hello.name].push_back(
            measure(server, hellos, [&] { hostile_hello(port, hello.records); }));

    figures.alone_ms.push_back(median(handshake_times(port, 100)));
    for (const std::string looped : looped_hellos) {
        const auto hello = std::find_if(hostile.begin(), hostile.end(),
                                        [&](const HostileHello& h) { return h.name == looped; });
        std::atomic<bool> stop{false};
        std::vector<std::thread> loops;
        for (int i = 0; i < 2; ++i) {
            loops.emplace_back([&] {
                while (!stop)
                    hostile_hello(port, hello->records);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        figures.beside_ms[looped].push_back(median(handshake_times(port, 100)));
        stop = true;
        for (auto& loop : loops)
            loop.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int hellos = 200;
    std::vector<std::filesystem::path> binaries;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--hellos" && i + 1 < argc)
            hellos = std::atoi(argv[++i]);
        else
            binaries.emplace_back(arg);
    }
    if (binaries.empty())
        binaries.push_back(server_binary());

    std::vector<Figures> figures(binaries.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t b = 0; b < binaries.size(); ++b)
            one_round(binaries[b], hellos, figures[b]);
    }

    for (std::size_t b = 0; b < binaries.size(); ++b) {
        fmt::print("\n{} ({} rounds of {} hellos a row; medians)\n", binaries[b].string(), rounds,
                   hellos);
        fmt::print(
            "| hello | server CPU per hello | against a plain handshake | log lines per hello | "
            "log bytes per hello |\n|---|---|---|---|---|\n");
        const auto row_median = [&](const std::string& row, auto field) {
            std::vector<double> values;
            for (const auto& cost : figures[b].costs[row])
                values.push_back(cost.*field);
            return median(values);
        };
        const double plain = row_median("plain full handshake", &Cost::cpu_ms);
        std::vector<std::string> rows{"plain full handshake"};
        for (const auto& hello : hostile_hellos())
            rows.emplace_back(hello.name);
        for (const auto& row : rows) {
            const double cpu = row_median(row, &Cost::cpu_ms);
            fmt::print("| {} | {:.3f} ms | {:.2f}x | {:.1f} | {:.0f} |\n", row, cpu,
                       plain > 0 ? cpu / plain : 0.0, row_median(row, &Cost::log_lines),
                       row_median(row, &Cost::log_bytes));
        }
        fmt::print("ordinary handshake median: {:.2f} ms alone", median(figures[b].alone_ms));
        for (const std::string looped : looped_hellos) {
            fmt::print(", {:.2f} ms beside two clients looping on {}",
                       median(figures[b].beside_ms[looped]), looped);
        }
        fmt::print("\n");
    }
    if (failed_handshakes > 0) {
        fmt::print(stderr, "{} ordinary handshakes failed\n", failed_handshakes.load());
        return 1;
    }
    return 0;
}
