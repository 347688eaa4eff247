// The calls of a connection's socket through Asio's socket.
#include <asio/error.hpp>

#include "relay/connection_socket.hpp"
#include "relay/socket_calls.hpp"

namespace qorin::relay {

namespace {

bool would_block(const asio::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

std::unique_ptr<ConnectionSocket> ConnectionSocket::adopt(asio::ip::tcp::socket socket,
                                                          SocketOrigin origin,
                                                          std::error_code& ec) {
    // Every write leaves at once (TCP_NODELAY). With the system's default
    // (Nagle's algorithm) a small write waits while an earlier one is
    // unacknowledged, and a peer that delays its acknowledgements (40 ms on
    // Linux) holds back, for one, the first reply after the session ticket.
    // Batching is the relay's own business (more_follows).
    ec = prepare_connection_socket(socket, origin);
    if (ec)
        return nullptr;
    return std::make_unique<ConnectionSocket>(std::move(socket), origin);
}

ConnectionSocket::ConnectionSocket(asio::ip::tcp::socket socket, SocketOrigin origin)
    : socket_(std::move(socket)), readable_(origin != SocketOrigin::Connected) {}

ConnectionSocket::~ConnectionSocket() = default;

SocketIo ConnectionSocket::receive(std::span<std::byte> into) {
    asio::error_code ec;
    const std::size_t count = receive_now(socket_, into, ec);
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
    const std::size_t count = send_now(socket_, bytes, more_follows, ec);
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

void ConnectionSocket::push_held_sends() {
    relay::push_held_sends(socket_);
}

std::error_code ConnectionSocket::shutdown_send() {
    asio::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_send, ec);
    return ec;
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
