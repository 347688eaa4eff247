// Readiness through Asio's own socket waits, which ask the system anew each
// time, so a wait begun after the flag was cleared never misses what came.
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include "relay/connection_socket.hpp"

#if defined(_WIN32)
constexpr int more_follows_flag = 0;  // Winsock sends every write as it comes
#else
#include <sys/socket.h>
constexpr int more_follows_flag = MSG_MORE;
#endif

namespace qorin::relay {

namespace {

bool would_block(const asio::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

asio::socket_base::wait_type wait_type(Readiness what) {
    return what == Readiness::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write;
}

}  // namespace

std::unique_ptr<ConnectionSocket> ConnectionSocket::adopt(asio::ip::tcp::socket socket,
                                                          std::error_code& ec) {
    ec.clear();
    asio::error_code failed;
    if (!socket.non_blocking())
        socket.non_blocking(true, failed);
    if (failed) {
        ec = failed;
        return nullptr;
    }
    // Every write leaves at once. With the system's default (Nagle's
    // algorithm) a small write waits while an earlier one is unacknowledged,
    // and a peer that delays its acknowledgements (40 ms on Linux) holds back,
    // for one, the first reply after the session ticket. Batching is the
    // relay's own business (more_follows). Best effort: a socket that refuses
    // keeps the default.
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    return std::make_unique<ConnectionSocket>(std::move(socket));
}

ConnectionSocket::ConnectionSocket(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

ConnectionSocket::~ConnectionSocket() = default;

SocketIo ConnectionSocket::receive(std::span<std::byte> into) {
    asio::error_code ec;
    const std::size_t count = socket_.receive(asio::buffer(into.data(), into.size()), 0, ec);
    if (!ec) {
        // Less than asked: the socket held no more bytes when it was read.
        // An end or a reset behind them still makes the next wait end at once.
        if (count < into.size())
            readable_ = false;
        return SocketIo::moved(count);
    }
    if (ec == asio::error::eof)
        return SocketIo::ended();
    if (would_block(ec)) {
        readable_ = false;
        return SocketIo::blocked();
    }
    note(ec);
    return SocketIo::failed(ec);
}

SocketIo ConnectionSocket::send(std::span<const std::byte> bytes, bool more_follows) {
    asio::error_code ec;
    const std::size_t count = socket_.send(asio::buffer(bytes.data(), bytes.size()),
                                           more_follows ? more_follows_flag : 0, ec);
    if (!ec) {
        if (count < bytes.size())
            writable_ = false;
        return SocketIo::moved(count);
    }
    if (would_block(ec)) {
        writable_ = false;
        return SocketIo::blocked();
    }
    note(ec);
    return SocketIo::failed(ec);
}

bool ConnectionSocket::holds_bytes() {
    asio::error_code ec;
    const std::size_t held = socket_.available(ec);
    return !ec && held > 0;
}

std::error_code ConnectionSocket::shutdown_send() {
    asio::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_send, ec);
    return ec;
}

void ConnectionSocket::wait(Readiness what, WaitResume resume) {
    // `resume` keeps the socket's owner, and so the socket, alive until it runs.
    // An expiry is looked at when the completion runs, not when it is queued:
    // one that comes in between still ends the wait.
    if (ready(what) || expired_) {
        asio::post(socket_.get_executor(),
                   [this, resume = std::move(resume)] { resume(expiry()); });
        return;
    }
    socket_.async_wait(wait_type(what),
                       [this, what, resume = std::move(resume)](asio::error_code ec) {
                           if (!ec)
                               ec = expiry();
                           if (!ec)
                               (what == Readiness::Read ? readable_ : writable_) = true;
                           resume(ec);
                       });
}

void ConnectionSocket::cancel() {
    asio::error_code ignored;
    socket_.cancel(ignored);
}

void ConnectionSocket::expire() {
    expired_ = true;
    cancel();
}

void ConnectionSocket::close() {
    asio::error_code ignored;
    socket_.close(ignored);
}

}  // namespace qorin::relay
