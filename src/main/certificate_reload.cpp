#include "main/certificate_reload.hpp"

#include "qorinlib/logger.hpp"

namespace qorin {

namespace {

// The same loaders and checks as at start-up; a failure ends only this
// reload, and its message goes to the log instead of standard error.
void reload(const ServerOptions& options, const tls::WorkerLibraryContexts& libraries,
            tls::WorkerTlsConfigs& configs) {
    auto renewed = tls::load_tls_server_configs(options.cert, options.key, libraries.all(),
                                                configs.front()->session_store());
    if (!renewed) {
        QLOG_ERROR("reload of cert {} and key {} failed, the previous ones stay in service: {}",
                   options.cert, options.key, renewed.error().text);
        return;
    }
    configs = std::move(*renewed);
    QLOG_INFO("reloaded cert {} and key {}", options.cert, options.key);
}

}  // namespace

asio::awaitable<void> reload_on_request(ReloadSignal& requests, const ServerOptions& options,
                                        const tls::WorkerLibraryContexts& libraries,
                                        tls::WorkerTlsConfigs& configs) {
    // g++ 12 miscompiles co_await inside a loop condition: keep it a statement.
    for (;;) {
        const bool requested = co_await requests.next_request();
        if (!requested)
            co_return;
        reload(options, libraries, configs);
    }
}

}  // namespace qorin
