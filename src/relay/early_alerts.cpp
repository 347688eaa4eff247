#include "relay/early_alerts.hpp"

#include <openssl/ssl.h>

#include <algorithm>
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

// A whole alert record: its header and its two bytes.
constexpr std::size_t alert_record_size = 7;

// OpenSSL makes the fifth warning alert in a row fatal once a handshake is
// done; the same bound before the ClientHello keeps a flood of warnings from
// filling the log. The fifth is logged before it is refused, so no more lines
// come here than the connection's bound on logged warnings.
constexpr int warning_alerts_allowed = 4;
static_assert(warning_alerts_allowed < tls::logged_warning_alerts);

// One attempt, as for any alert sent on a failed handshake.
void send_fatal_alert(ConnectionSocket& socket, int description) {
    const std::array<unsigned char, alert_record_size> record{
        0x15, 0x03, 0x03, 0x00, 0x02, 0x02, static_cast<unsigned char>(description)};
    (void)socket.send(std::as_bytes(std::span(record)));
    tls::log_sent_fatal_alert(description);
}

Result<void> handle_alert(ConnectionSocket& socket, const tls::EarlyRecord& alert, int& warnings) {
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

asio::awaitable<Result<ClientStart>> pass_early_alerts(ConnectionSocket& socket) {
    ClientStart start;
    for (;;) {
        const tls::EarlyRecord record = tls::read_early_record(start.read());
        if (record.kind == tls::EarlyRecord::Kind::Other) {
            start.handshake_type = record.handshake_type;
            co_return start;
        }
        if (record.kind == tls::EarlyRecord::Kind::Alert) {
            if (auto handled = handle_alert(socket, record, start.warnings); !handled)
                co_return handled.error();
            // What came in behind the alert is the next record's.
            std::copy(start.bytes.begin() + record.length, start.bytes.begin() + start.size,
                      start.bytes.begin());
            start.size -= record.length;
            continue;
        }
        // As much as there is room for: whatever follows the early alerts goes
        // to OpenSSL first, so reading past one loses nothing.
        const SocketIo got =
            socket.receive(std::as_writable_bytes(std::span(start.bytes).subspan(start.size)));
        if (got.would_block) {
            auto [waited] =
                co_await async_wait_ready(socket, Readiness::Read, as_tuple(asio::use_awaitable));
            if (waited)
                co_return Error::from(waited);
            continue;
        }
        if (got.error)
            co_return Error::from(got.error);
        if (got.end())
            co_return start;
        start.size += got.count;
    }
}

}  // namespace qorin::relay
