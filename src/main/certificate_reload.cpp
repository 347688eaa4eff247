#include "main/certificate_reload.hpp"

#include "qorinlib/fatal.hpp"
#include "qorinlib/logger.hpp"
#include "tls/credential_files.hpp"

namespace qorin {

namespace {

// The same loaders and checks as at start-up; their fatal stops end only this
// reload, and the message goes to the log instead of standard error.
void reload(const ServerOptions& options, std::shared_ptr<const tls::TlsServerConfig>& config) {
    try {
        const qorinlib::CallerReportsFatalStops reported_here;
        auto chain = tls::load_certificate_chain(options.cert);
        auto key = tls::load_private_key(options.key);
        config =
            tls::build_tls_server_config(std::move(chain), std::move(key), config->session_store());
    } catch (const qorinlib::FatalStop& failure) {
        QLOG_ERROR("reload of cert {} and key {} failed, the previous ones stay in service: {}",
                   options.cert, options.key, failure.what());
        return;
    }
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
