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

}  // namespace qorin::tls::testing
