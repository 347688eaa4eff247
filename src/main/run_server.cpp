#include "main/run_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <memory>

#include "main/accept_loop.hpp"
#include "main/certificate_reload.hpp"
#include "main/command_line.hpp"
#include "main/listener.hpp"
#include "qorinlib/fatal.hpp"
#include "qorinlib/logger.hpp"
#include "tls/tls_server_config.hpp"

namespace qorin {

namespace {

constexpr std::uint64_t log_size_limit = 1073741824;  // 1 GiB

std::filesystem::path log_file_path() {
    return std::filesystem::path("log") / "qorin_tls_server.log";
}

// A path counts as present when its metadata can be read, following links.
bool file_entry_exists(const std::string& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    return !ec && !path.empty();
}

}  // namespace

// Racing the accept loop against the reload requests lets g++ 12, with
// -fsanitize=address, inline Asio's frame allocation far enough to pair the
// frame's own operator delete with the global operator new that the frame's
// operator new calls: a known false positive of that release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> run_server(Runtime& runtime, const tls::WorkerLibraryContexts& libraries,
                                 std::span<char* const> argv) {
    if (auto logging = qorinlib::logger::init_logger(log_file_path(), log_size_limit); !logging) {
        qorinlib::fatal_stop("faild to initialize log handler.", logging.error());
    }

    const ServerOptions options = parse_server_options(argv);
    QLOG_INFO("listen_port --> {}", options.listen_port);
    QLOG_INFO("to_port --> {}", options.to_port);
    QLOG_INFO("cert --> {}", options.cert);
    QLOG_INFO("key --> {}", options.key);

    if (!file_entry_exists(options.cert)) {
        QLOG_ERROR("not found cert -- {}.", options.cert);
        co_return;
    }
    if (!file_entry_exists(options.key)) {
        QLOG_ERROR("not found key -- {}.", options.key);
        co_return;
    }

    auto loaded = tls::load_tls_server_configs(options.cert, options.key, libraries.all());
    if (!loaded)
        qorinlib::fatal_stop(loaded.error().text, loaded.error().where);
    tls::WorkerTlsConfigs configs = std::move(*loaded);
    // Before "listen on" is logged, so that whoever waits for that line may
    // send a reload request at once.
    ReloadSignal reload_requests(co_await asio::this_coro::executor);

    auto listener = co_await bind_listener(options.listen_port, runtime.blocking_pool());
    if (!listener)
        qorinlib::fatal_stop("Failed to bind", listener.error());

    QLOG_INFO("listen on {}", options.listen_port);
    QLOG_INFO("proxy to {}", options.to_port);

    // Whichever ends first, normally or by a fatal stop, cancels the other:
    // reloads stop with the accept loop, as nothing would use their result.
    // (Asio's `||` would wait on after a failure for one that succeeds.)
    const auto executor = co_await asio::this_coro::executor;
    auto [order, accept_failure, reload_failure] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor,
                           accept_clients(*listener, runtime, configs,
                                          std::make_shared<const std::string>(options.to_port)),
                           asio::experimental::deferred),
            asio::co_spawn(executor,
                           reload_on_request(reload_requests, options, libraries, configs),
                           asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    for (const std::exception_ptr& failure : {accept_failure, reload_failure}) {
        if (failure)
            std::rethrow_exception(failure);
    }
}
#pragma GCC diagnostic pop

}  // namespace qorin
