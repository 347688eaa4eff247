// The waits of a connection's socket, on a real loopback pair: how an expiry
// ends them, whatever stage each one has reached.
#include "relay/connection_socket.hpp"

#include <gtest/gtest.h>

#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace qorin::relay {
namespace {

using asio::ip::tcp;

// The server end of a loopback connection as a ConnectionSocket, and its peer.
struct SocketPair {
    std::unique_ptr<ConnectionSocket> socket;
    tcp::socket peer;

    explicit SocketPair(asio::io_context& io) : peer(io) {
        tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        peer.connect(listener.local_endpoint());
        std::error_code ec;
        socket = ConnectionSocket::adopt(listener.accept(), SocketOrigin::Accepted, ec);
        EXPECT_FALSE(ec) << ec.message();
    }

    // Receives until the socket reports that it holds nothing more, which
    // clears its read flag.
    void drain() {
        std::array<std::byte, 64> buffer{};
        while (socket->receive(buffer).count > 0) {
        }
        ASSERT_FALSE(socket->ready(Readiness::Read));
    }
};

struct WaitEnd {
    std::optional<asio::error_code> ec;
};

auto note_end(const std::shared_ptr<WaitEnd>& end) {
    return [end](const asio::error_code& ec) { end->ec = ec; };
}

enum class Stage {
    ReadyAlready,      // the flag is set: the completion is merely queued
    PendingInSystem,   // the flag is clear: the wait is with the system
    BegunAfterExpiry,  // expire() came first
};

struct ExpiryCase {
    const char* name;
    Stage stage;
    bool expire;
    bool aborted;
};

TEST(ConnectionSocketWait, AnExpiryEndsTheWaitAtWhateverStageItIs) {
    const ExpiryCase cases[] = {
        {"ready_already", Stage::ReadyAlready, true, true},
        {"pending_in_system", Stage::PendingInSystem, true, true},
        {"begun_after_expiry", Stage::BegunAfterExpiry, true, true},
        // Without an expiry the same wait ends as ready, so the cases above
        // see the expiry and nothing else.
        {"ready_already_no_expiry", Stage::ReadyAlready, false, false},
    };
    for (const ExpiryCase& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io(1);
        SocketPair pair(io);
        auto end = std::make_shared<WaitEnd>();
        if (c.stage != Stage::ReadyAlready)
            pair.drain();
        if (c.stage == Stage::BegunAfterExpiry)
            pair.socket->expire();
        pair.socket->wait(Readiness::Read, note_end(end));
        if (c.expire && c.stage != Stage::BegunAfterExpiry)
            pair.socket->expire();
        io.run_for(std::chrono::seconds(5));
        ASSERT_TRUE(end->ec.has_value());
        EXPECT_EQ(*end->ec == asio::error::operation_aborted, c.aborted) << end->ec->message();
    }
}

}  // namespace
}  // namespace qorin::relay
