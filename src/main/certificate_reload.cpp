#include "main/certificate_reload.hpp"

#include "qorinlib/logger.hpp"

namespace qorin {

namespace {

// The same loaders and checks as at start-up; a failure ends only this
// reload, and its message goes to the log instead of standard error.
void reload(const ServerOptions& options, std::shared_ptr<const tls::TlsServerConfig>& config) {
    auto renewed = tls::load_tls_server_config(options.cert, options.key, config->session_store());
    if (!renewed) {
        QLOG_ERROR("reload of cert {} and key {} failed, the previous ones stay in service: {}",
                   options.cert, options.key, renewed.error().text);
        return;
    }
    config = std::move(*renewed);
    QLOG_INFO("reloaded cert {} and key {}", options.cert, options.key);
}

}  // namespace

asio::awaitable<void> reload_on_request(ReloadSignal& requests, const ServerOptions& options,
                                        std::shared_ptr<const tls::TlsServerConfig>& config) {
    // g++ 12 miscompiles co_await inside a loop condition: keep it a statement.
    for (;;) {
        const bool requested = co_await requests.next_request();
        if (!requested)
            co_return;
        reload(options, config);
    }
}

}  // namespace qorin
