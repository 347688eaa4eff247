/*
 * Connects to the target and turns each socket result into a byte count, a readiness to wait for,
 * an end of stream or an error. Reads and writes share broken_: a reset met by either is kept, and
 * a later read that finds a bare end returns it instead. Abandoning stops writes and shutdowns but
 * not reads. A stream is made only from a socket that has connected and been adopted.
 */
#include "relay/target_stream.hpp"

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>

#include "relay/socket_calls.hpp"

namespace qorin::relay {

using qorinlib::Error;
using qorinlib::ErrorKind;
using qorinlib::Result;

TargetStream::TargetStream(std::unique_ptr<ConnectionSocket> socket) : socket_(std::move(socket)) {}

Error TargetStream::note_failure(const std::error_code& ec) {
    Error failure = Error::from(ec);
    // The first such failure stays; a later one is returned without replacing it.
    if (!broken_ && (ec == asio::error::connection_reset || ec == asio::error::broken_pipe))
        broken_ = failure;
    return failure;
}

Result<ReadAttempt> TargetStream::try_read(std::span<std::byte> into) {
    const SocketIo got = socket_->receive(into);
    if (got.count > 0) {
        // Once the socket is no longer ready, 2048 bytes count as drained and 2049 do not.
        const bool drained = !socket_->ready(Readiness::Read) && got.count <= small_read_limit;
        return ReadAttempt::bytes(got.count, drained);
    }
    if (got.would_block)
        return ReadAttempt::wait(Readiness::Read);
    if (got.error)
        return note_failure(got.error);
    if (broken_)
        return *broken_;
    return ReadAttempt::end();
}

bool TargetStream::next_read_ready() const {
    return socket_->ready(Readiness::Read);
}

Result<WriteAttempt> TargetStream::try_write(std::span<const std::byte> bytes, bool more_follows) {
    if (abandoned_)
        return relay_abandoned();
    const SocketIo sent = socket_->send(bytes, more_follows);
    if (sent.count > 0)
        return WriteAttempt::taken(sent.count);
    if (sent.would_block)
        return WriteAttempt::wait(Readiness::Write);
    if (sent.error)
        return note_failure(sent.error);
    return WriteAttempt::taken(0);
}

Result<StepWait> TargetStream::try_shutdown_write() {
    if (abandoned_)
        return relay_abandoned();
    // Comes after the abandoned_ check, so an abandoned stream reports its error even with this
    // set.
    if (close_follows_end_)
        return StepWait{};
    if (const std::error_code ec = socket_->shutdown_send())
        return Error::from(ec);
    return StepWait{};
}

asio::awaitable<Result<TargetStream>> connect_target(const net::Endpoints& addresses,
                                                     asio::any_io_executor executor) {
    std::optional<Error> last_failure;
    for (const auto& address : addresses) {
        // Each address gets a new socket; one that failed is closed as its round ends.
        asio::ip::tcp::socket socket(executor);
        asio::error_code ec;
        socket.open(address.protocol(), ec);
        if (!ec)
            socket.non_blocking(true, ec);
        if (!ec)
            ec = co_await connect_socket(socket, address);
        std::unique_ptr<ConnectionSocket> adopted;
        if (!ec)
            adopted = ConnectionSocket::adopt(std::move(socket), SocketOrigin::Connected, ec);
        if (!ec)
            co_return TargetStream(std::move(adopted));
        last_failure = Error::from(ec);
    }
    // Empty only when there were no addresses, since every failed round sets it.
    if (last_failure)
        co_return std::move(*last_failure);
    co_return net::no_addresses_error();
}

}  // namespace qorin::relay
