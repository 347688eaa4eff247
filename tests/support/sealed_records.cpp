/*
 * Lets OpenSSL make a TLS 1.3 handshake, catches the client's application traffic secret from the
 * key log, and derives from it the key and IV for encrypting records by hand. Reading still goes
 * through the SSL object, while sealed records go straight to the socket. The sequence number is
 * counted here from 0, apart from OpenSSL's own, so it fits the server's count only while OpenSSL
 * writes no record under the same key and the sealed ones are sent in the order they were made.
 */
#include "sealed_records.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace qorin::testing {

namespace {

constexpr std::size_t key_size = 16;  // AES-128-GCM
constexpr std::size_t iv_size = 12;
constexpr std::size_t tag_size = 16;

// Expects a hex digit of either case; other characters are not rejected.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Two digits make one byte: "1f" gives 1 << 4 | 15 = 0x1f. An odd last digit is dropped.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(hex_value(hex[i]) << 4 | hex_value(hex[i + 1]));
    return bytes;
}

// OpenSSL hands out traffic secrets only as key-log lines.
void keep_client_secret(const SSL* ssl, const char* line) {
    // OpenSSL calls back once for each secret, so the other labels are passed over. After the
    // label come the client random and the secret, both in hex, with a blank between them.
    constexpr std::string_view label = "CLIENT_TRAFFIC_SECRET_0 ";
    const std::string_view text(line);
    if (text.substr(0, label.size()) != label)
        return;
    const std::string_view rest = text.substr(label.size());
    const auto space = rest.find(' ');
    // The constructor stores the address of secret_ as app data; a plain C callback has no other
    // way to reach the object.
    auto* secret = static_cast<std::string*>(SSL_get_app_data(ssl));
    if (space != std::string_view::npos && secret != nullptr)
        *secret = from_hex(rest.substr(space + 1));
}

// RFC 8446, section 7.1: HKDF-Expand-Label with an empty context, SHA-256.
std::string expand_label(const std::string& secret, std::string_view label, std::size_t length) {
    const std::string full_label = "tls13 " + std::string(label);
    // Two bytes of output length, the label with its own length byte, and a zero length for the
    // empty context. For "key" and 16 bytes: 00 10, 09, "tls13 key", 00.
    std::string info;
    info += static_cast<char>(length >> 8);
    info += static_cast<char>(length & 0xFF);
    info += static_cast<char>(full_label.size());
    info += full_label;
    info += '\0';
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                      EVP_KDF_CTX_free);
    // A traffic secret is already a pseudorandom key, so the extract step and its salt are left
    // out.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA256";
    // These entries point at mode, digest, secret and info rather than copying them, so all four
    // must live until the derive call returns.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string out(length, '\0');
    if (!context || EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()),
                                   length, params) != 1)
        throw std::runtime_error("HKDF-Expand-Label failed");
    return out;
}

}  // namespace

// Each early return leaves connected_ false, and ssl_ may then be null, so connected() must be
// checked before sealing or reading.
SealingClient::SealingClient(std::uint16_t port, std::string_view before_hello)
    : socket_(connect_loopback(port)) {
    if (!socket_)
        return;
    // A blocking socket with a deadline on every call: no step can hang.
    timeval limit{20, 0};
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket_.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!before_hello.empty() && !socket_.send_all(before_hello))
        return;
    context_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_3_VERSION);
    // The key size and the SHA-256 derivation above fit this suite; under another one the derived
    // key would not match the server's.
    SSL_CTX_set_ciphersuites(context_.get(), "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set_keylog_callback(context_.get(), keep_client_secret);
    ssl_.reset(SSL_new(context_.get()));
    // Set before SSL_connect, because the key-log callback runs during the handshake.
    SSL_set_app_data(ssl_.get(), &secret_);
    SSL_set_fd(ssl_.get(), socket_.fd());
    if (SSL_connect(ssl_.get()) != 1 || secret_.empty())
        return;
    key_ = expand_label(secret_, "key", key_size);
    iv_ = expand_label(secret_, "iv", iv_size);
    connected_ = true;
}

SealingClient::~SealingClient() = default;

// Encrypts the content with its real type byte appended, which hides the type from the wire.
// Throws when OpenSSL fails.
std::string SealingClient::seal(std::uint8_t content_type, std::string_view content) {
    std::string inner(content);
    inner += static_cast<char>(content_type);
    // The sequence number, big-endian, is XORed onto the end of the IV: number 1 changes only the
    // last byte, number 256 only the one before it. Each record thus gets its own nonce.
    std::array<unsigned char, iv_size> nonce{};
    std::memcpy(nonce.data(), iv_.data(), iv_size);
    for (std::size_t i = 0; i < 8; ++i)
        nonce[iv_size - 1 - i] ^= static_cast<unsigned char>(sequence_ >> (8 * i));
    ++sequence_;

    const std::size_t sealed_size = inner.size() + tag_size;
    // The outer header says type 23 and version 3.3 whatever the content is. Its length counts the
    // type byte and the tag: 2 content bytes give 2 + 1 + 16 = 19, so the header ends in 00 13.
    std::string record{'\x17', '\x03', '\x03', static_cast<char>(sealed_size >> 8),
                       static_cast<char>(sealed_size & 0xFF)};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(),
                                                                           EVP_CIPHER_CTX_free);
    const auto* key = reinterpret_cast<const unsigned char*>(key_.data());
    std::string sealed(sealed_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int length = 0;
    // The update with a null output feeds in the header as additional data, so it is authenticated
    // but not encrypted. GCM does not pad: the second update writes all of `inner`, the final call
    // adds nothing, and the tag fills the last 16 bytes.
    if (!cipher ||
        EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_gcm(), nullptr, key, nonce.data()) != 1 ||
        EVP_EncryptUpdate(cipher.get(), nullptr, &length,
                          reinterpret_cast<const unsigned char*>(record.data()),
                          static_cast<int>(record.size())) != 1 ||
        EVP_EncryptUpdate(cipher.get(), out, &length,
                          reinterpret_cast<const unsigned char*>(inner.data()),
                          static_cast<int>(inner.size())) != 1 ||
        EVP_EncryptFinal_ex(cipher.get(), out + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, tag_size, out + inner.size()) != 1)
        throw std::runtime_error("sealing a record failed");
    return record + sealed;
}

// May give more than `count` bytes, since each read is appended whole, and gives fewer when the
// stream ends or a read fails. The deadline is looked at between reads; a blocked read ends by the
// socket's own receive limit.
std::string SealingClient::read_at_least(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char chunk[16384];
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        const int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
        if (n <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

// Throws away data still arriving and judges by the first read that brings none.
bool SealingClient::ends(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        const int n = SSL_read(ssl_.get(), chunk, sizeof chunk);
        if (n > 0)
            continue;
        // A close_notify, a reset and a bare TCP end all count as ended. A receive limit that runs
        // out shows as SSL_ERROR_WANT_READ and gives false, as the stream is still open.
        const int error = SSL_get_error(ssl_.get(), n);
        return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL ||
               error == SSL_ERROR_SSL;
    }
    return false;
}

}  // namespace qorin::testing
