// A client's or the target's TCP socket as one connection uses it: calls that
// never block and say what the system said, and waits for readiness.
//
// Readiness is kept per socket, as a flag per way: the socket counts as ready
// to read (to write) until a call on it has shown that it has nothing more
// (takes nothing more), and only a wait that the system ends makes it ready
// again. A reader of the socket therefore learns that it is empty from a
// receive's own result, never from what a layer above it still holds or from
// how much a read brought, and a wait begun while the flag is still set ends
// at once: bytes that came in between are never left waiting.
//
// The contract that makes a short read enough to wait on: a wait begun with
// the flag clear asks the system afresh whether the socket is ready, and ends
// at once if it is. Bytes, an end or a reset that came after the receive
// that cleared the flag, and before the wait began, are never missed. Asio's
// socket wait gives that: it registers the socket's interest with the
// system's poller anew for every wait, and the poller reports a socket that
// is already ready. The same contract lets a socket just connected to the
// target start with its read flag clear: a target rarely speaks first, and
// the first wait asks the system anyway, for less than a receive that finds
// nothing and the wait behind it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/socket_base.hpp>
#include <cstddef>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "relay/socket_calls.hpp"

namespace qorin::relay {

enum class Readiness : unsigned char { Read, Write };

// What one receive or send did.
struct SocketIo {
    std::size_t count = 0;  // bytes moved
    bool would_block = false;
    std::error_code error;  // a failure the system reported

    // For a receive: the peer has ended its stream.
    bool end() const { return count == 0 && !would_block && !error; }

    static SocketIo moved(std::size_t count) { return {count, false, {}}; }
    static SocketIo ended() { return {0, false, {}}; }
    static SocketIo blocked() { return {0, true, {}}; }
    static SocketIo failed(std::error_code ec) { return {0, false, ec}; }
};

class ConnectionSocket {
  public:
    // Takes over `socket`, an open TCP socket that came as `origin` says.
    // Owned through a unique_ptr: the TLS session's BIO refers to it by address.
    static std::unique_ptr<ConnectionSocket> adopt(asio::ip::tcp::socket socket,
                                                   SocketOrigin origin, std::error_code& ec);
    ConnectionSocket(asio::ip::tcp::socket socket, SocketOrigin origin);
    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    SocketIo receive(std::span<std::byte> into);
    // With `more_follows` the kernel may hold the bytes for the caller's very
    // next send, which sends both (where the system offers that).
    SocketIo send(std::span<const std::byte> bytes, bool more_follows = false);
    // Sends at once what sends with `more_follows` left held in the kernel.
    void push_held_sends();
    // Ends the TCP send side (FIN).
    std::error_code shutdown_send();
    // The failure of the last receive or send that failed since clear_failure().
    std::error_code failure() const { return failure_; }
    void clear_failure() { failure_.clear(); }

    bool ready(Readiness what) const { return what == Readiness::Read ? readable_ : writable_; }
    // Calls `resume(const asio::error_code&)` from the socket's executor,
    // never from within this call, once the socket is ready for `what`, or
    // with operation_aborted after cancel() or expire(). At most one wait per
    // relay direction and readiness. Whoever owns the socket must stay alive
    // until `resume` runs (`resume` may hold it).
    template <class Resume>
    void wait(Readiness what, Resume resume) {
        // An expiry is looked at when the completion runs, not when it is
        // queued: one that comes in between still ends the wait.
        if (ready(what) || expired_) {
            asio::post(socket_.get_executor(),
                       [this, resume = std::move(resume)]() mutable { resume(expiry()); });
            return;
        }
        socket_.async_wait(
            what == Readiness::Read ? asio::socket_base::wait_read : asio::socket_base::wait_write,
            [this, what, resume = std::move(resume)](asio::error_code ec) mutable {
                if (!ec)
                    ec = expiry();
                if (!ec)
                    (what == Readiness::Read ? readable_ : writable_) = true;
                resume(ec);
            });
    }
    // Ends every wait with operation_aborted.
    void cancel();
    // Ends every wait with operation_aborted, and every wait begun later too:
    // also one whose readiness was already known and whose completion is
    // merely queued, which cancel() cannot reach.
    void expire();
    // Closes at once; nothing more is sent.
    void close();

    asio::any_io_executor get_executor() { return socket_.get_executor(); }

  private:
    void note(const std::error_code& ec) { failure_ = ec; }

    // What ends a wait that the system let through.
    asio::error_code expiry() const {
        return expired_ ? asio::error_code(asio::error::operation_aborted) : asio::error_code();
    }

    asio::ip::tcp::socket socket_;
    bool readable_ = true;
    bool writable_ = true;
    bool expired_ = false;
    std::error_code failure_;
};

// The coroutine form of ConnectionSocket::wait: completes with the error, if
// any, that ended the wait.
template <class Token>
auto async_wait_ready(ConnectionSocket& socket, Readiness what, Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code)>(
        [&socket, what](auto handler) {
            socket.wait(what, [handler = std::move(handler)](const asio::error_code& ec) mutable {
                std::move(handler)(ec);
            });
        },
        token);
}

}  // namespace qorin::relay
