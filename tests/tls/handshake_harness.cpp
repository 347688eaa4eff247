#include "handshake_harness.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "tls/tls_error.hpp"

namespace qorin::tls::testing {

namespace {

int on_client_ticket(SSL* ssl, SSL_SESSION* session) {
    auto* client = static_cast<TestClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    client->tickets().emplace_back(session);
    return 1;
}

void on_client_message(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                       void* arg) {
    if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || len == 0)
        return;
    const int type = static_cast<const unsigned char*>(buf)[0];
    if (type == SSL3_MT_SERVER_HELLO)
        static_cast<std::vector<int>*>(arg)->push_back(type);
}

enum class Step { Pending, Done, Failed };

Step step(SSL* ssl, int result) {
    if (result == 1)
        return Step::Done;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return Step::Pending;
    return Step::Failed;
}

constexpr int max_rounds = 200;

}  // namespace

TestClient::TestClient() : context_(SSL_CTX_new(TLS_client_method())) {
    if (!context_)
        throw std::runtime_error("client context");
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_app_data(context_.get(), this);
    SSL_CTX_set_session_cache_mode(context_.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context_.get(), on_client_ticket);
}

Handshake::Handshake(const TlsServerConfig& config, TestClient& client) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0)
        throw std::runtime_error("socketpair");
    for (int fd : fds_)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto session = config.new_session();
    if (!session)
        throw std::runtime_error("new_session");
    server_ = std::move(*session);
    client_.reset(SSL_new(client.context()));
    if (!client_)
        throw std::runtime_error("client session");
    SSL_set_fd(server_.get(), fds_[0]);
    SSL_set_fd(client_.get(), fds_[1]);
    SSL_set_accept_state(server_.get());
    SSL_set_connect_state(client_.get());
    SSL_set_msg_callback(client_.get(), on_client_message);
    SSL_set_msg_callback_arg(client_.get(), &server_hellos_);
}

Handshake::~Handshake() {
    client_.reset();
    server_.reset();
    for (int fd : fds_) {
        if (fd >= 0)
            ::close(fd);
    }
}

HandshakeOutcome Handshake::run() {
    ERR_clear_error();
    HandshakeOutcome outcome;
    Step client_state = Step::Pending;
    Step server_state = Step::Pending;
    // The socketpair holds every byte written, so each round either moves a
    // side on or finds it waiting for a peer that has stopped; the bound only
    // ends the second case.
    for (int round = 0; round < max_rounds; ++round) {
        if (client_state == Step::Pending) {
            client_state = step(client(), SSL_do_handshake(client()));
            if (client_state == Step::Failed) {
                const int reason = ERR_GET_REASON(ERR_peek_error());
                if (reason >= SSL_AD_REASON_OFFSET) {
                    outcome.alert_at_client = reason - SSL_AD_REASON_OFFSET;
                }
                ERR_clear_error();
            }
        }
        if (server_state == Step::Pending) {
            server_state = step(server(), SSL_do_handshake(server()));
            if (server_state == Step::Failed) {
                outcome.server_error = session_error(server()).display();
            }
        }
        if (client_state != Step::Pending && server_state != Step::Pending)
            break;
    }
    outcome.client_ok = client_state == Step::Done;
    outcome.server_ok = server_state == Step::Done;
    return outcome;
}

std::size_t Handshake::receive_tickets(TestClient& client) {
    char byte = 0;
    for (int round = 0; round < 4; ++round) {
        if (SSL_read(client_.get(), &byte, 1) > 0)
            break;
        if (SSL_get_error(client_.get(), -1) != SSL_ERROR_WANT_READ)
            break;
    }
    ERR_clear_error();
    return client.tickets().size();
}

std::string Handshake::exchange_raw(const std::string& bytes) {
    if (::write(fds_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("raw write");
    }
    ERR_clear_error();
    (void)SSL_do_handshake(server_.get());
    std::string answer;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t count = ::read(fds_[1], buffer.data(), buffer.size());
        if (count <= 0)
            break;
        answer.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return answer;
}

namespace {

void put_u8(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
}
void put_u16(std::string& out, unsigned value) {
    put_u8(out, value >> 8);
    put_u8(out, value);
}
void put_u24(std::string& out, std::size_t value) {
    put_u8(out, static_cast<unsigned>(value >> 16));
    put_u16(out, static_cast<unsigned>(value & 0xFFFF));
}

std::string with_u16_length(const std::string& body) {
    std::string out;
    put_u16(out, static_cast<unsigned>(body.size()));
    return out + body;
}

std::string extension(unsigned type, const std::string& body) {
    std::string out;
    put_u16(out, type);
    return out + with_u16_length(body);
}

std::string u16_list(const std::vector<std::uint16_t>& values) {
    std::string out;
    for (auto value : values)
        put_u16(out, value);
    return out;
}

std::string key_share_for(std::uint16_t group) {
    const char* curve = group == 0x0017 ? "P-256" : group == 0x0018 ? "P-384" : nullptr;
    if (curve == nullptr) {
        // Any 32 bytes are an X25519 (or, for the tests' purposes, unknown
        // group's) public value.
        std::string random(32, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 32);
        return random;
    }
    UniquePkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    unsigned char* point = nullptr;
    const std::size_t length = EVP_PKEY_get1_encoded_public_key(key.get(), &point);
    std::string out(reinterpret_cast<char*>(point), length);
    OPENSSL_free(point);
    return out;
}

}  // namespace

std::string client_hello_record(const HelloFields& fields) {
    std::string extensions;
    if (fields.versions) {
        std::string versions = u16_list(*fields.versions);
        std::string body;
        put_u8(body, static_cast<unsigned>(versions.size()));
        extensions += extension(43, body + versions);
    }
    extensions += extension(10, with_u16_length(u16_list(fields.groups)));
    std::string shares;
    for (auto group : fields.key_shares) {
        put_u16(shares, group);
        shares += with_u16_length(key_share_for(group));
    }
    extensions += extension(51, with_u16_length(shares));
    extensions += extension(13, with_u16_length(u16_list(fields.signature_schemes)));
    if (fields.psk_modes) {
        std::string body;
        put_u8(body, static_cast<unsigned>(fields.psk_modes->size()));
        for (auto mode : *fields.psk_modes)
            put_u8(body, mode);
        extensions += extension(45, body);
    }

    std::string hello;
    put_u16(hello, fields.legacy_version);
    std::string random(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 32);
    hello += random;
    put_u8(hello, 0);  // no legacy session id
    hello += with_u16_length(u16_list(fields.suites));
    put_u8(hello, 1);
    put_u8(hello, 0);  // null compression only
    hello += with_u16_length(extensions);

    std::string handshake;
    put_u8(handshake, 1);
    put_u24(handshake, hello.size());
    handshake += hello;
    std::string record;
    put_u8(record, 22);
    put_u16(record, 0x0301);
    put_u16(record, static_cast<unsigned>(handshake.size()));
    return record + handshake;
}

ServerAnswer parse_server_answer(const std::string& bytes) {
    const auto byte = [&](std::size_t i) -> unsigned {
        if (i >= bytes.size())
            throw std::runtime_error("short server answer");
        return static_cast<unsigned char>(bytes[i]);
    };
    const auto u16 = [&](std::size_t i) { return byte(i) << 8 | byte(i + 1); };
    ServerAnswer answer;
    if (byte(0) == 21) {
        answer.alert = static_cast<int>(byte(6));
        return answer;
    }
    if (byte(0) != 22 || byte(5) != 2)
        throw std::runtime_error("no ServerHello");
    static constexpr std::array<unsigned char, 32> retry_random{
        0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
        0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
        0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
    std::size_t at = 9 + 2;  // record header, handshake header, legacy version
    answer.hello_retry = std::equal(
        retry_random.begin(), retry_random.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
        [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
    at += 32;
    at += 1 + byte(at);  // legacy session id echo
    answer.suite = static_cast<std::uint16_t>(u16(at));
    at += 3;  // suite, compression
    const std::size_t end = at + 2 + u16(at);
    for (at += 2; at < end;) {
        const unsigned type = u16(at);
        const unsigned length = u16(at + 2);
        if (type == 51)
            answer.group = static_cast<std::uint16_t>(u16(at + 4));
        at += 4 + length;
    }
    return answer;
}

}  // namespace qorin::tls::testing
