#include "relay/target_stream.hpp"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "relay/relay_abandon.hpp"
#include "relay/send_batching.hpp"
#include "relay/socket_steps.hpp"

namespace qorin::relay {

using asio::experimental::as_tuple;
using qorinlib::Error;
using qorinlib::ErrorKind;
using qorinlib::Result;

TargetStream::TargetStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

namespace {

bool must_wait(const asio::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

Error TargetStream::note_failure(const std::error_code& ec) {
    Error failure = Error::from(ec);
    if (!broken_ && (ec == asio::error::connection_reset || ec == asio::error::broken_pipe))
        broken_ = failure;
    return failure;
}

Result<ReadAttempt> TargetStream::try_read(std::span<std::byte> into) {
    asio::error_code ec;
    const std::size_t count = socket_.read_some(asio::buffer(into.data(), into.size()), ec);
    if (!ec)
        return ReadAttempt::bytes(count, count < into.size() && count <= small_read_limit);
    if (ec == asio::error::eof) {
        if (broken_)
            return *broken_;
        return ReadAttempt::end();
    }
    if (must_wait(ec))
        return ReadAttempt::wait(asio::socket_base::wait_read);
    return note_failure(ec);
}

bool TargetStream::next_read_ready() {
    asio::error_code ec;
    const std::size_t held = socket_.available(ec);
    return !ec && held > 0;
}

Result<WriteAttempt> TargetStream::try_write(std::span<const std::byte> bytes, bool more_follows) {
    if (abandoned_)
        return relay_abandoned();
    asio::error_code ec;
    const std::size_t taken = socket_.send(asio::buffer(bytes.data(), bytes.size()),
                                           more_follows ? more_follows_flag() : 0, ec);
    if (!ec)
        return WriteAttempt::taken(taken);
    if (must_wait(ec))
        return WriteAttempt::wait(asio::socket_base::wait_write);
    return note_failure(ec);
}

Result<StepWait> TargetStream::try_shutdown_write() {
    if (abandoned_)
        return relay_abandoned();
    const asio::error_code ec = shut_send_side(socket_);
    if (ec)
        return Error::from(ec);
    return StepWait{};
}

void TargetStream::cancel() {
    waits_.cancel(socket_);
}

void TargetStream::close() {
    waits_.forget();
    asio::error_code ignored;
    socket_.close(ignored);
}

asio::awaitable<Result<TargetStream>> connect_target(const net::Endpoints& addresses,
                                                     asio::any_io_executor executor) {
    std::optional<Error> last_failure;
    for (const auto& address : addresses) {
        asio::ip::tcp::socket socket(executor);
        asio::error_code ec;
        // Reads are tried before waiting, so they must never block a worker.
        // Set before the connect, which then needs no switch of its own.
        socket.open(address.protocol(), ec);
        if (!ec)
            socket.non_blocking(true, ec);
        if (!ec) {
            auto [connected] =
                co_await socket.async_connect(address, as_tuple(asio::use_awaitable));
            if (!connected) {
                send_writes_at_once(socket);
                co_return TargetStream(std::move(socket));
            }
            ec = connected;
        }
        last_failure = Error::from(ec);
    }
    if (last_failure)
        co_return std::move(*last_failure);
    co_return net::no_addresses_error();
}

}  // namespace qorin::relay
