// The TLS 1.3 cipher suites and key-exchange groups the server offers, in its
// order of preference: the one list that both the TLS configuration and the
// ClientHello inspection read.
#pragma once

#include <array>
#include <cstdint>

namespace qorin::tls {

struct CipherSuite {
    std::uint16_t code;
    const char* openssl_name;
};

struct KeyExchangeGroup {
    std::uint16_t code;
    const char* openssl_name;
};

inline constexpr std::array<CipherSuite, 3> server_suites{{
    {0x1302, "TLS_AES_256_GCM_SHA384"},
    {0x1301, "TLS_AES_128_GCM_SHA256"},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256"},
}};

inline constexpr std::array<KeyExchangeGroup, 3> server_groups{{
    {0x001D, "X25519"},
    {0x0017, "P-256"},
    {0x0018, "P-384"},
}};

// The same lists as OpenSSL's setters take them ("X25519:P-256:P-384").
const char* server_suite_list();
const char* server_group_list();

}  // namespace qorin::tls
