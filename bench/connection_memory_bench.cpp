// Where the heap of one connection goes: the server's own connection code runs
// in this process on one worker thread, and every allocation made there is
// counted, OpenSSL's (through its allocator hooks) apart from the C++ heap's
// (sockets, coroutine frames, relay buffers). Run by hand, never by ctest:
//   connection_memory_bench [connections=1000]
// Phases: idle established relays, connections that sent nothing yet, and
// connections stalled after their ClientHello (the server's flight unread).
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <poll.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "process.hpp"
#include "relay/connection_task.hpp"
#include "runtime/blocking_pool.hpp"
#include "server.hpp"
#include "tls/credential_files.hpp"
#include "tls/tls_server_config.hpp"
#include "tls_client.hpp"

using namespace qorin::testing;

namespace {

// Allocations are counted while made on the server's worker thread; the
// header remembers that, so a block freed elsewhere is still taken off.
struct Counter {
    // Atomic because a block counted on the worker may be freed by another thread. Bytes are the
    // sizes asked for, without the header.
    std::atomic<long long> bytes{0};
    std::atomic<long long> blocks{0};
};

Counter openssl_heap;
Counter cxx_heap;
// Set to true by the worker thread alone; on other threads new blocks get a null counter and stay
// out of the totals.
thread_local bool on_server_thread = false;

// Sits directly in front of each block handed out. The alignment makes its size a multiple of
// max_align_t's, so the memory after it is aligned as malloc's would be.
struct alignas(std::max_align_t) Header {
    std::size_t size;
    Counter* counter;
    // Borrowed, not copied: the string must outlive the block, as a literal does.
    const char* file;
    int line;
};

// Live OpenSSL bytes by allocating source line, for the breakdown.
struct Site {
    long long bytes = 0;
    long long blocks = 0;
};
std::mutex sites_lock;
// Null while the breakdown is off. Otherwise it points at a map owned by main, which sets it back
// to null before that map is destroyed.
std::map<std::pair<std::string, int>, Site>* sites = nullptr;

void note_site(const Header& header, long long sign) {
    // The map's own nodes come from operator new: they are not noted.
    thread_local bool noting = false;
    // The noting flag stops recursion: building the key or a map node calls operator new, which
    // comes back here on the same thread and would lock sites_lock a second time.
    if (sites == nullptr || header.file == nullptr || header.counter == nullptr || noting)
        return;
    noting = true;
    std::lock_guard guard(sites_lock);
    Site& site = (*sites)[{header.file, header.line}];
    // The sign is 1 for an allocation and -1 for a free. An OpenSSL block made before the
    // breakdown was switched on and freed afterwards takes its site below zero, so only
    // differences between two moments mean something.
    site.bytes += sign * static_cast<long long>(header.size);
    site.blocks += sign;
    noting = false;
}

void* counted_alloc(std::size_t size, Counter& counter, const char* file = nullptr, int line = 0) {
    // Has to be malloc: operator new is replaced below and would call this function again.
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr)
        return nullptr;
    header->size = size;
    // The choice made here holds for the block's whole life; counted_free looks at the header, not
    // at the thread it runs on.
    header->counter = on_server_thread ? &counter : nullptr;
    header->file = file;
    header->line = line;
    if (header->counter != nullptr) {
        counter.bytes += static_cast<long long>(size);
        ++counter.blocks;
        note_site(*header, 1);
    }
    // Callers get the address just past the header, and counted_free steps back by one Header to
    // find it.
    return header + 1;
}

void counted_free(void* pointer) {
    if (pointer == nullptr)
        return;
    Header* header = static_cast<Header*>(pointer) - 1;
    if (header->counter != nullptr) {
        header->counter->bytes -= static_cast<long long>(header->size);
        --header->counter->blocks;
        // Must come before the free below, since the header is still read here.
        note_site(*header, -1);
    }
    std::free(header);
}

void* openssl_malloc(std::size_t size, const char* file, int line) {
    return counted_alloc(size, openssl_heap, file, line);
}

void* openssl_realloc(void* pointer, std::size_t size, const char* file, int line) {
    if (pointer == nullptr)
        return counted_alloc(size, openssl_heap, file, line);
    Header* old_header = static_cast<Header*>(pointer) - 1;
    // Growing and shrinking both move to a new block, so the bytes are charged to the thread and
    // source line of this call. If it fails, the old block stays valid, as realloc promises.
    void* moved = counted_alloc(size, openssl_heap, file, line);
    if (moved == nullptr)
        return nullptr;
    // Copies the smaller size: 100 bytes when growing from 100 to 300, and also when shrinking
    // from 300 to 100.
    std::memcpy(moved, pointer, std::min(size, old_header->size));
    counted_free(pointer);
    return moved;
}

void openssl_free(void* pointer, const char*, int) {
    counted_free(pointer);
}

struct Snapshot {
    long long openssl_bytes;
    long long openssl_blocks;
    long long cxx_bytes;
    long long cxx_blocks;
};

Snapshot snapshot() {
    // Four separate loads, not one atomic picture: the figures belong together only while the
    // worker is quiet, hence settle() before a reading.
    return {openssl_heap.bytes.load(), openssl_heap.blocks.load(), cxx_heap.bytes.load(),
            cxx_heap.blocks.load()};
}

std::map<std::pair<std::string, int>, Site> sites_at_phase_start;

void mark_sites() {
    if (sites == nullptr)
        return;
    // Copying allocates while the lock is held. That cannot deadlock here, because the main
    // thread's blocks have no counter and note_site returns before it locks.
    std::lock_guard guard(sites_lock);
    sites_at_phase_start = *sites;
}

void print_sites(int count) {
    if (sites == nullptr)
        return;
    std::vector<std::pair<Site, std::pair<std::string, int>>> live;
    {
        std::lock_guard guard(sites_lock);
        for (const auto& [where, site] : *sites) {
            Site grown = site;
            // A site first seen during the phase has no earlier entry and counts from zero.
            if (auto found = sites_at_phase_start.find(where);
                found != sites_at_phase_start.end()) {
                grown.bytes -= found->second.bytes;
                grown.blocks -= found->second.blocks;
            }
            if (grown.bytes != 0)
                live.push_back({grown, where});
        }
    }
    std::sort(live.begin(), live.end(),
              [](const auto& a, const auto& b) { return a.first.bytes > b.first.bytes; });
    for (const auto& [site, where] : live) {
        // Integer division leaves out sites below 16 bytes per connection, and those that shrank:
        // 15,000 bytes over 1000 connections give 15 and are skipped.
        if (site.bytes / count < 16)
            continue;
        fmt::print("    {:6} B in {:4.1f} blocks  {}:{}\n", site.bytes / count,
                   static_cast<double>(site.blocks) / count, where.first, where.second);
    }
}

void print_phase(const char* name, const Snapshot& before, const Snapshot& after, int count) {
    // A phase in which no connection succeeded divides by 1 instead of 0.
    const double n = count > 0 ? count : 1;
    fmt::print(
        "{:<34} OpenSSL {:7.0f} B in {:5.1f} blocks, C++ heap {:7.0f} B in {:5.1f} blocks, "
        "total {:5.2f} KiB per connection\n",
        name, (after.openssl_bytes - before.openssl_bytes) / n,
        (after.openssl_blocks - before.openssl_blocks) / n,
        (after.cxx_bytes - before.cxx_bytes) / n, (after.cxx_blocks - before.cxx_blocks) / n,
        (after.openssl_bytes - before.openssl_bytes + after.cxx_bytes - before.cxx_bytes) / n /
            1024);
    print_sites(count > 0 ? count : 1);
}

// The counters settle once the worker has nothing left to do.
void settle() {
    // Waits for two equal byte readings 100 ms apart. After 100 rounds, about 10 s, it returns
    // even if the heap is still changing.
    Snapshot last = snapshot();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Snapshot now = snapshot();
        if (now.openssl_bytes == last.openssl_bytes && now.cxx_bytes == last.cxx_bytes)
            return;
        last = now;
    }
}

// The listener, pool and counter are held by reference, so they must outlive this coroutine; main
// owns them. Config and target are shared pointers that each connection gets a copy of.
asio::awaitable<void> accept_all(asio::ip::tcp::acceptor& listener,
                                 std::shared_ptr<const qorin::tls::TlsServerConfig> config,
                                 std::shared_ptr<const std::string> target,
                                 qorin::BlockingPool& pool, std::atomic<int>& accepted) {
    for (;;) {
        auto [ec, client] =
            co_await listener.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        ++accepted;
        // Fetched first because client is moved from in the next call, whose arguments are
        // evaluated in no fixed order.
        auto executor = client.get_executor();
        asio::co_spawn(executor,
                       qorin::relay::establish_connection(std::move(client), config, target, pool),
                       asio::detached);
    }
}

// Gives up quietly after 2000 polls of 5 ms, about 10 s.
void wait_accepted(const std::atomic<int>& accepted, int wanted) {
    for (int i = 0; i < 2000 && accepted.load() < wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// Replaces the allocator of the whole process; the default new[] forwards here too. With the
// breakdown on, the size takes the place of the line number, so a 512-byte block is listed as "C++
// block of size:512".
void* operator new(std::size_t size) {
    // Sized pseudo-sites: the C++ heap has no source lines, but its blocks
    // (coroutine frames, socket states) are told apart by size.
    if (void* p = counted_alloc(size, cxx_heap, sites != nullptr ? "C++ block of size" : nullptr,
                                static_cast<int>(size)))
        return p;
    throw std::bad_alloc();
}
// Has to be replaced together with operator new: the pointer lies behind a Header, so the default
// delete would free the wrong address.
void operator delete(void* pointer) noexcept {
    counted_free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    counted_free(pointer);
}

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    // Comes before any other use of OpenSSL, because a block from its default allocator would have
    // no Header for counted_free to step back to.
    if (CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) != 1) {
        fmt::print(stderr, "OpenSSL allocated before its hooks could be set\n");
        return 1;
    }

    TempDir dir;
    const Credentials credentials = make_credentials(dir.path(), "ec");
    auto loaded =
        qorin::tls::load_tls_server_config(credentials.cert.string(), credentials.key.string());
    if (!loaded) {
        fmt::print(stderr, "{}\n", loaded.error().text);
        return 1;
    }
    auto config = std::move(*loaded);
    LoopbackTarget target(echo());
    auto target_text = std::make_shared<const std::string>(target.address());

    asio::io_context worker(1);
    asio::ip::tcp::acceptor listener(
        worker, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    listener.listen(4096);
    const std::uint16_t port = listener.local_endpoint().port();
    qorin::BlockingPool pool(4);
    std::atomic<int> accepted{0};
    asio::co_spawn(worker, accept_all(listener, config, target_text, pool, accepted),
                   asio::detached);
    // Keeps run() from returning whenever the worker has nothing pending.
    auto keep = asio::make_work_guard(worker);
    std::thread worker_thread([&] {
        // Set inside the thread because the flag is thread_local. What main set up before, such as
        // the config and the listener, is therefore not counted.
        on_server_thread = true;
        worker.run();
    });

    // The worker's first connection fills its one-time caches; it is not counted.
    {
        TlsTestClient warm(port);
        if (!warm.handshake() || !warm.write("x") || warm.read_at_least(1).size() != 1) {
            fmt::print(stderr, "the warm-up connection failed: {}\n", warm.failure());
            return 1;
        }
    }
    settle();

    // QORIN_BENCH_SITES=1 lists OpenSSL's live bytes by allocating source line.
    std::map<std::pair<std::string, int>, Site> live_sites;
    // Any value switches the breakdown on, even 0. This happens after the warm-up, so C++ blocks
    // made earlier carry no file and are never noted.
    if (std::getenv("QORIN_BENCH_SITES") != nullptr) {
        std::lock_guard guard(sites_lock);
        sites = &live_sites;
    }
    fmt::print("{} connections per phase, heap held on the server's worker thread\n", count);
    {
        const Snapshot before = snapshot();
        mark_sites();
        // The clients share this process and its OpenSSL, but what they allocate on this thread
        // gets no counter, so the server's side is measured alone.
        std::vector<std::unique_ptr<TlsTestClient>> idle;
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<TlsTestClient>(port);
            // One round trip proves the relay for this client is running.
            if (!client->handshake() || !client->write("x") || client->read_at_least(1).size() != 1)
                break;
            idle.push_back(std::move(client));
        }
        settle();
        // Divides by the clients that got through, so an early break still gives a fair average.
        print_phase("idle established relay", before, snapshot(), static_cast<int>(idle.size()));
        idle.clear();
        settle();
        // Compared with the same starting snapshot, so this shows what the closed connections did
        // not give back. The vector is empty by now, hence count as the divisor.
        print_phase("  left after they closed", before, snapshot(), count);
    }
    {
        const Snapshot before = snapshot();
        mark_sites();
        const int start = accepted.load();
        std::vector<Socket> silent;
        for (int i = 0; i < count; ++i)
            silent.push_back(connect_loopback(port));
        // The kernel completes a connect before the server accepts it, so the phase waits for the
        // accepts. The counter runs over all phases: with 1001 accepted before and 1000
        // connections, it waits for 2001.
        wait_accepted(accepted, start + count);
        settle();
        print_phase("connected, nothing sent", before, snapshot(), count);
        silent.clear();
        settle();
    }
    {
        const Snapshot before = snapshot();
        mark_sites();
        const std::string hello = client_hello_record();
        std::vector<Socket> stalled;
        for (int i = 0; i < count; ++i) {
            Socket socket = connect_loopback(port);
            if (!socket.send_all(hello))
                break;
            stalled.push_back(std::move(socket));
        }
        // The server's flight arriving marks its side of the handshake done.
        for (auto& socket : stalled) {
            // Waits up to 5 s for data without reading it, so the server's bytes stay unread in
            // the socket.
            pollfd ready{socket.fd(), POLLIN, 0};
            (void)::poll(&ready, 1, 5000);
        }
        settle();
        print_phase("stalled after its ClientHello", before, snapshot(),
                    static_cast<int>(stalled.size()));
        stalled.clear();
        settle();
    }

    listener.close();
    keep.reset();
    // Makes run() return even with handlers still outstanding, so the join below does not wait for
    // them.
    worker.stop();
    worker_thread.join();
    {
        // OpenSSL frees its last blocks at exit, after this map is gone.
        std::lock_guard guard(sites_lock);
        sites = nullptr;
    }
    return 0;
}
