// Alerts a client sends before its ClientHello, handled by the server itself
// (see tls/early_records.hpp for why).
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <span>

#include "qorinlib/error.hpp"
#include "relay/connection_socket.hpp"

namespace qorin::relay {

// The start of the first record that is not an early alert: the bytes read
// of it so far, which OpenSSL must read first, and the type of its first
// handshake message when it is a handshake record. Room for a usual
// ClientHello (about 250 bytes from OpenSSL's client), so that it comes in
// with its record header in one receive.
struct ClientStart {
    std::array<unsigned char, 512> bytes{};
    std::size_t size = 0;
    std::optional<int> handshake_type;
    // Warning alerts that came before it, each logged and ignored.
    int warnings = 0;

    std::span<const unsigned char> read() const { return {bytes.data(), size}; }
};

// Reads the client's early alerts off `socket`: a warning is logged and
// ignored, up to four of them (the fifth fails with OpenSSL's "too many warn
// alerts" after an unexpected_message alert of ours); a fatal alert fails
// with "received fatal alert: {}", an
// alert of unknown level likewise after an illegal_parameter alert of ours,
// and a close_notify with "tls handshake alert". The end of the stream is
// left for OpenSSL to meet and report.
asio::awaitable<qorinlib::Result<ClientStart>> pass_early_alerts(ConnectionSocket& socket);

}  // namespace qorin::relay
