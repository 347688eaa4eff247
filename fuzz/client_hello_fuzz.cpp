// A client's first flight as it reaches the server: the input's first byte
// picks the server's key type (each has its own signature schemes in the
// inspection), the rest is the ClientHello body, framed here into a handshake
// message and records so that the fuzzer spends its time inside the hello.
// What the hello makes the server log must stay in proportion to its size.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "log_meter.hpp"
#include "test_credentials.hpp"

namespace {

using qorin::tls::TlsServerConfig;
using namespace qorin::tls::testing;

const std::array<std::shared_ptr<const TlsServerConfig>, 4>& configs() {
    static const std::array<std::shared_ptr<const TlsServerConfig>, 4> all{
        config_for(rsa_test_key(2048).get()),
        config_for(generate_ec_key("P-256").get()),
        config_for(generate_ec_key("P-384").get()),
        config_for(generate_key("ED25519").get()),
    };
    return all;
}

void put_u8(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value & 0xff));
}

void put_u16(std::string& out, std::size_t value) {
    put_u8(out, value >> 8);
    put_u8(out, value);
}

// Handshake records of at most 2^14 bytes each, as a client must send them.
std::string framed_client_hello(const std::uint8_t* body, std::size_t size) {
    std::string message;
    put_u8(message, 1);
    put_u8(message, size >> 16);
    put_u16(message, size);
    message.append(reinterpret_cast<const char*>(body), size);

    constexpr std::size_t max_fragment = 16384;
    std::string records;
    for (std::size_t offset = 0; offset < message.size(); offset += max_fragment) {
        const std::string fragment = message.substr(offset, max_fragment);
        put_u8(records, 22);
        put_u16(records, 0x0301);
        put_u16(records, fragment.size());
        records += fragment;
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    qorin::fuzzing::install_measured_logger();
    const qorin::fuzzing::LogMeter log;
    const auto& config = configs()[data[0] % configs().size()];
    const std::string records = framed_client_hello(data + 1, size - 1);

    auto session = config->new_session();
    if (!session)
        std::abort();
    SSL* ssl = session->get();
    BIO* incoming = BIO_new_mem_buf(records.data(), static_cast<int>(records.size()));
    BIO* outgoing = BIO_new(BIO_s_mem());
    if (incoming == nullptr || outgoing == nullptr)
        std::abort();
    // The session owns both BIOs from here on.
    SSL_set_bio(ssl, incoming, outgoing);
    BIO_set_mem_eof_return(incoming, -1);

    const int result = SSL_accept(ssl);
    // One flight cannot complete a handshake: the client's Finished is missing.
    if (result == 1)
        std::abort();
    ERR_clear_error();
    log.check("client hello", size);
    return 0;
}
