#include "main/run_server.hpp"

#include <filesystem>
#include <memory>

#include "main/accept_loop.hpp"
#include "main/command_line.hpp"
#include "main/listener.hpp"
#include "qorinlib/fatal.hpp"
#include "qorinlib/logger.hpp"
#include "tls/credential_files.hpp"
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

asio::awaitable<void> run_server(Runtime& runtime, std::span<char* const> argv) {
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

    auto chain = tls::load_certificate_chain(options.cert);
    auto key = tls::load_private_key(options.key);
    std::shared_ptr<const tls::TlsServerConfig> config =
        tls::build_tls_server_config(std::move(chain), std::move(key));

    auto listener = co_await bind_listener(options.listen_port, runtime.blocking_pool());
    if (!listener)
        qorinlib::fatal_stop("Failed to bind", listener.error());

    QLOG_INFO("listen on {}", options.listen_port);
    QLOG_INFO("proxy to {}", options.to_port);

    co_await accept_clients(*listener, runtime, std::move(config),
                            std::make_shared<const std::string>(options.to_port));
}

}  // namespace qorin
