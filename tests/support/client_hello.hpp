// Hand-built ClientHellos for what a real client never sends, and a reader of
// the server's first record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qorin::testing {

// ClientHello fields, in wire codes.
struct HelloFields {
    std::uint16_t legacy_version = 0x0303;
    std::vector<std::uint16_t> suites{0x1301};
    std::optional<std::vector<std::uint16_t>> versions = std::vector<std::uint16_t>{0x0304};
    std::vector<std::uint16_t> groups{0x001D};
    std::vector<std::uint16_t> key_shares{0x001D};
    std::vector<std::uint16_t> signature_schemes{0x0804, 0x0403, 0x0807};
    std::optional<std::vector<std::uint8_t>> psk_modes = std::vector<std::uint8_t>{1};
    // One host_name entry in a server_name extension.
    std::optional<std::string> server_name;
    // Extension bodies sent exactly as given, in place of the ones built
    // from the fields above (or added when none is built for the type).
    std::map<std::uint16_t, std::string> raw_extensions;
};

// The ClientHello in as many records as it needs (one for an ordinary hello),
// with real key shares.
std::string client_hello_record(const HelloFields& fields);

// What the server's first record says.
struct ServerAnswer {
    std::optional<int> alert;  // description of an alert record
    bool hello_retry = false;
    std::uint16_t suite = 0;
    std::uint16_t group = 0;  // of the key_share extension
};

ServerAnswer parse_server_answer(const std::string& bytes);

}  // namespace qorin::testing
