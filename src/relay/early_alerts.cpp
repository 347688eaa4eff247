#include "relay/early_alerts.hpp"

#include <openssl/ssl.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "tls/early_records.hpp"
#include "tls/library_records.hpp"
#include "tls/tls_error.hpp"

namespace qorin::relay {

using asio::experimental::as_tuple;
using qorinlib::Error;
using qorinlib::ErrorKind;
using qorinlib::Result;

namespace {

// OpenSSL makes the fifth warning alert in a row fatal once a handshake is
// done; the same bound before the ClientHello keeps a flood of warnings from
// filling the log.
constexpr int warning_alerts_allowed = 4;

// One attempt, as for any alert sent on a failed handshake.
void send_fatal_alert(asio::ip::tcp::socket& socket, int description) {
    const std::array<unsigned char, 7> record{
        0x15, 0x03, 0x03, 0x00, 0x02, 0x02, static_cast<unsigned char>(description)};
    asio::error_code ignored;
    (void)socket.write_some(asio::buffer(record), ignored);
    tls::log_sent_fatal_alert(description);
}

Result<void> handle_alert(asio::ip::tcp::socket& socket, const tls::EarlyRecord& alert,
                          int& warnings) {
    if (alert.description == SSL_AD_CLOSE_NOTIFY)
        return Error::custom(ErrorKind::UnexpectedEof, "tls handshake alert");
    if (alert.level == SSL3_AL_WARNING) {
        tls::log_received_alert(alert.level, alert.description, false);
        if (++warnings <= warning_alerts_allowed)
            return {};
        send_fatal_alert(socket, SSL_AD_UNEXPECTED_MESSAGE);
        return tls::library_reason_error(SSL_R_TOO_MANY_WARN_ALERTS);
    }
    if (alert.level != SSL3_AL_FATAL)
        send_fatal_alert(socket, SSL_AD_ILLEGAL_PARAMETER);
    tls::log_received_alert(alert.level, alert.description, false);
    return tls::received_fatal_alert(alert.description);
}

}  // namespace

asio::awaitable<Result<ClientStart>> pass_early_alerts(asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    // OpenSSL, which reads the socket afterwards, wants it non-blocking too.
    socket.non_blocking(true, ec);
    if (ec)
        co_return Error::from(ec);
    ClientStart start;
    int warnings = 0;
    for (;;) {
        const tls::EarlyRecord record = tls::read_early_record(start.read());
        if (record.kind == tls::EarlyRecord::Kind::Other) {
            start.handshake_type = record.handshake_type;
            co_return start;
        }
        if (record.kind == tls::EarlyRecord::Kind::Alert) {
            if (auto handled = handle_alert(socket, record, warnings); !handled)
                co_return handled.error();
            start.size = 0;
            continue;
        }
        // Only as many bytes as the record in question needs: what follows
        // an alert may be OpenSSL's.
        const std::size_t count = socket.read_some(
            asio::buffer(start.bytes.data() + start.size, record.needed - start.size), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            auto [waited] = co_await socket.async_wait(asio::socket_base::wait_read,
                                                       as_tuple(asio::use_awaitable));
            if (waited)
                co_return Error::from(waited);
            continue;
        }
        if (ec == asio::error::eof)
            co_return start;
        if (ec)
            co_return Error::from(ec);
        start.size += count;
    }
}

}  // namespace qorin::relay
