// Many records arriving at once, each way: clients that batch their writes
// (multiplexed protocols, database drivers) hand the kernel a run of small
// records in one send, and targets answer with runs of small writes. Every
// byte must come out at once, with nothing held back until the peer sends
// again: the peers here send nothing more, so a held byte is a timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"

namespace qorin::testing {
namespace {

using Ending = TlsTestClient::Ending;

struct Burst {
    std::size_t size;   // plaintext bytes per record, or per target write
    std::size_t count;  // records, or target writes
};

// From one byte a record to the largest record, around the relay's 2 KiB
// and 8 KiB marks and OpenSSL's read-ahead; the counts give a few dozen KiB.
// Exactly the relay's buffer, once and a few times: a full read lets the
// write wait in the kernel for a next one that may never come.
constexpr Burst bursts[] = {
    {1, 400},   {78, 400}, {100, 200}, {2048, 40}, {2049, 40},
    {4000, 16}, {8192, 1}, {8192, 3},  {16384, 8},
};

// Long enough for any relay that moves bytes at all; a byte held back waits
// for ever, as the peers send nothing more.
constexpr auto arrival_limit = std::chrono::seconds(10);

// Connections per shape: a stall showed on some connections, not all.
constexpr int tries = 3;

// Names the shape in a failure, as ctest names the cases.
void PrintTo(const Burst& burst, std::ostream* out) {
    *out << burst.count << " x " << burst.size << " bytes";
}

class RecordBursts : public ::testing::TestWithParam<Burst> {};

std::string burst_name(const ::testing::TestParamInfo<Burst>& info) {
    return std::to_string(info.param.count) + "x" + std::to_string(info.param.size);
}

TEST_P(RecordBursts, FromTheClientAllComeBackThroughAnEchoTarget) {
    const Burst burst = GetParam();
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    for (const bool close_notify_behind : {false, true}) {
        SCOPED_TRACE(close_notify_behind ? "close_notify in the same segment" : "stays open");
        for (int i = 0; i < tries; ++i) {
            SCOPED_TRACE(i);
            const std::string sent = random_bytes(burst.size * burst.count, i + 1);
            TlsTestClient client(server.port());
            ASSERT_TRUE(client.handshake()) << client.failure();
            ASSERT_TRUE(client.send_records_at_once(sent, burst.size, close_notify_behind))
                << client.failure();
            // With the alert behind, the echo target ends its side only once
            // the client's end has reached it.
            const std::string got = close_notify_behind
                                        ? client.read_to_end(arrival_limit)
                                        : client.read_at_least(sent.size(), arrival_limit);
            EXPECT_EQ(got.size(), sent.size());
            EXPECT_TRUE(got == sent) << "the echo changed on the way";
            if (!close_notify_behind) {
                ASSERT_TRUE(client.send_close_notify());
                EXPECT_EQ(client.read_to_end(), "");
            }
            EXPECT_EQ(client.ending(), Ending::CloseNotify);
        }
    }
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
}

// The target writes each chunk with a send of its own, back to back, then
// stays open (or ends its side at once with `then_end`).
LoopbackTarget::Serve chunk_writer(const Burst& burst, bool then_end) {
    return [burst, then_end](Socket& socket) {
        const std::string bytes = random_bytes(burst.size * burst.count, 7);
        for (std::size_t at = 0; at < bytes.size(); at += burst.size)
            socket.send_all(std::string_view(bytes).substr(at, burst.size));
        if (then_end)
            socket.shutdown_write();
        // Holds the connection until the client has read and gone.
        (void)socket.read_to_end(std::chrono::seconds(30));
    };
}

TEST_P(RecordBursts, FromTheTargetAllReachTheClient) {
    const Burst burst = GetParam();
    const std::string expected = random_bytes(burst.size * burst.count, 7);
    for (const bool then_end : {false, true}) {
        SCOPED_TRACE(then_end ? "then the target's end" : "target stays open");
        LoopbackTarget target(chunk_writer(burst, then_end));
        RunningServer server(target.address());
        for (int i = 0; i < tries; ++i) {
            SCOPED_TRACE(i);
            TlsTestClient client(server.port());
            ASSERT_TRUE(client.handshake()) << client.failure();
            const std::string got = then_end ? client.read_to_end(arrival_limit)
                                             : client.read_at_least(expected.size(), arrival_limit);
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected) << "bytes from the target changed on the way";
            if (then_end) {
                EXPECT_EQ(client.ending(), Ending::CloseNotify);
            }
            ASSERT_TRUE(client.send_close_notify());
        }
        EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RecordBursts, ::testing::ValuesIn(bursts), burst_name);

// What a target received in all, as it answers once the client's end came.
std::string digest(std::string_view bytes) {
    return std::to_string(bytes.size()) + ":" +
           std::to_string(std::hash<std::string_view>{}(bytes));
}

// An upload of a few hundred KiB in full records, its last record and the
// close_notify in one segment: the record boundary falls wherever the upload's
// length puts it, so a run of lengths covers the ways a read can end.
TEST(RecordBurstsUpload, LastRecordAndCloseNotifyAlwaysReachTheTarget) {
    LoopbackTarget target([](Socket& socket) {
        const std::string received = socket.read_to_end(std::chrono::seconds(30));
        socket.send_all(digest(received));
    });
    RunningServer server(target.address());
    for (std::size_t length = 335'889; length < 335'889 + 24 * 997; length += 997) {
        SCOPED_TRACE(length);
        const std::string sent = random_bytes(length, static_cast<std::uint32_t>(length));
        TlsTestClient client(server.port());
        ASSERT_TRUE(client.handshake()) << client.failure();
        ASSERT_TRUE(client.write(std::string_view(sent).substr(0, length - 100)));
        ASSERT_TRUE(client.send_records_at_once(std::string_view(sent).substr(length - 100), 16384,
                                                /*then_close_notify=*/true));
        EXPECT_EQ(client.read_to_end(arrival_limit), digest(sent));
        EXPECT_EQ(client.ending(), Ending::CloseNotify);
    }
    EXPECT_TRUE(error_lines_after_quiet_period(server.process()).empty());
}

// A write the kernel was allowed to hold for a next one that did not come is
// not lost, only late: Linux sends it when its retransmission timer (at least
// 200 ms) next fires. So lateness is the fault to look for here: exchanges of
// exactly the relay's buffer, whose answers the relay reads in one full read,
// come back within half that time, as the median of a run shows however
// loaded the machine (a few milliseconds when the answer is not held).
TEST(RecordBurstsTiming, AFullBufferFromTheTargetIsNeverHeldBack) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    TlsTestClient client(server.port());
    ASSERT_TRUE(client.handshake()) << client.failure();
    std::vector<std::chrono::steady_clock::duration> round_trips;
    for (int i = 0; i < 15; ++i) {
        const std::string sent = random_bytes(8192, static_cast<std::uint32_t>(i));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(client.exchange(sent, sent.size()), sent);
        round_trips.push_back(std::chrono::steady_clock::now() - started);
    }
    std::sort(round_trips.begin(), round_trips.end());
    EXPECT_LT(round_trips[round_trips.size() / 2], std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace qorin::testing
