// Throughput, handshake rate and memory per connection of the real server
// binary on loopback, in front of an echo target. Run by hand, never by ctest:
//   relay_bench [connections=8] [megabytes_per_connection=64] [idle_connections=500]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "process_usage.hpp"
#include "server.hpp"
#include "tls_client.hpp"

using namespace qorin::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The same seed gives the same bytes on each run. Seeding by connection index makes the payloads
// differ, so data delivered to the wrong client shows up as not intact.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const auto v = rng();
        // The last copy is cut to what is left: a size of 20 takes 8, 8 and then 4 bytes.
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    return out;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 8;
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
    const int idle_connections = argc > 3 ? std::atoi(argv[3]) : 500;

    LoopbackTarget target(echo());
    RunningServer server(target.address());
    const int pid = server.process().pid();

    // Bulk data both ways through every connection at once.
    {
        const std::size_t size = megabytes << 20;
        std::vector<std::string> payloads;
        // Payloads are generated before the clock and the CPU reading start, so that making them
        // is not measured.
        for (int i = 0; i < connections; ++i)
            payloads.push_back(random_bytes(size, i));
        std::atomic<int> intact{0};
        const double server_cpu_before = cpu_seconds(pid);
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (int i = 0; i < connections; ++i) {
            // The index is captured by value because the loop changes it while threads run. The
            // rest is captured by reference and stays alive until the joins below.
            clients.emplace_back([&, i] {
                TlsTestClient client(server.port());
                // A client that fails here just leaves intact lower; the throughput below still
                // assumes that all payloads were relayed, so read it together with the intact
                // count.
                if (!client.handshake())
                    return;
                const std::string back =
                    client.exchange(payloads[i], size, std::chrono::minutes(10));
                if (back == payloads[i])
                    ++intact;
            });
        }
        for (auto& t : clients)
            t.join();
        const double elapsed = seconds_since(start);
        // Counts one direction: 8 connections of 64 MiB make 512. The CPU figure below uses twice
        // that, 1024, because the server relays the bytes to the target and back again.
        const double mib = static_cast<double>(size) * connections / (1 << 20);
        fmt::print(
            "relay: {} connections x {} MiB echoed in {:.2f} s: {:.0f} MiB/s each way, "
            "{} of {} intact\n",
            connections, megabytes, elapsed, mib / elapsed, intact.load(), connections);
        const double server_cpu = cpu_seconds(pid) - server_cpu_before;
        fmt::print("relay: server used {:.2f} CPU seconds: {:.0f} MiB relayed per CPU second\n",
                   server_cpu, 2 * mib / server_cpu);
    }

    // Full handshakes, one after another, for two seconds.
    {
        int done = 0;
        const auto start = Clock::now();
        // The clock is checked between handshakes, so the last one may end after two seconds; the
        // rate therefore divides by the time really spent.
        while (seconds_since(start) < 2.0) {
            TlsTestClient client(server.port());
            if (client.handshake())
                ++done;
        }
        fmt::print("handshakes: {:.0f} per second (sequential, one client thread)\n",
                   done / seconds_since(start));
    }

    // Memory of established, idle relays.
    {
        // Read after the bulk phase, so memory the server still holds from it belongs to the
        // baseline and not to the idle relays.
        const long before = memory_use({pid}).rss_kib;
        // Keeps the clients alive until the second reading; destroying them earlier would end the
        // connections being measured.
        std::vector<std::unique_ptr<TlsTestClient>> idle;
        for (int i = 0; i < idle_connections; ++i) {
            auto client = std::make_unique<TlsTestClient>(server.port());
            if (!client->handshake())
                break;
            // One round trip proves the relay for this client is running.
            if (!client->write("x") || client->read_at_least(1).size() != 1)
                break;
            idle.push_back(std::move(client));
        }
        const long after = memory_use({pid}).rss_kib;
        // Divides by the relays that were really set up, since the loop stops at the first
        // failure: growth from 20000 to 45000 KiB over 500 relays is 50.0 each.
        fmt::print("memory: {} idle relays, server resident {} KiB -> {} KiB: {:.1f} KiB each\n",
                   idle.size(), before, after,
                   idle.empty() ? 0.0 : static_cast<double>(after - before) / idle.size());
    }
}
