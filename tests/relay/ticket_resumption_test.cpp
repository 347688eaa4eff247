// Tickets through the real binary: each resumes once however the connection
// that issued it ended and whichever worker serves it, and only being pushed
// out by newer tickets removes one that was never used.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"
#include "tls_client.hpp"
#include "worker_threads.hpp"

namespace qorin::testing {
namespace {

using Ticket = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

// A full handshake and one echoed byte: the ticket comes right after the
// handshake, so it has arrived with the echo.
Ticket full_handshake_ticket(TlsTestClient& client) {
    EXPECT_TRUE(client.handshake()) << client.failure();
    EXPECT_EQ(client.exchange("t", 1), "t");
    return client.ticket();
}

void end_cleanly(TlsTestClient& client) {
    EXPECT_TRUE(client.send_close_notify());
    (void)client.read_to_end();
}

// Whether a new connection that offers `ticket` resumes it.
bool resumes(std::uint16_t port, SSL_SESSION* ticket) {
    TlsTestClient client(port, {.resume = ticket});
    EXPECT_TRUE(client.handshake()) << client.failure();
    const bool resumed = client.resumed();
    end_cleanly(client);
    return resumed;
}

struct EndingCase {
    const char* name;
    void (*end)(TlsTestClient&);
    bool logs_error;
};

const EndingCase endings[] = {
    {"close_notify", end_cleanly, false},
    {"tcp_end_without_close_notify", [](TlsTestClient& c) { c.drop(); }, true},
    {"tcp_reset", [](TlsTestClient& c) { c.reset(); }, true},
    {"record_that_fails_to_decrypt",
     [](TlsTestClient& c) {
         EXPECT_TRUE(c.send_raw(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x')));
         (void)c.read_to_end();
     },
     true},
};

TEST(TicketResumption, EveryEndingOfTheIssuingConnectionLeavesTheTicketUsableOnce) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::size_t error_lines = 0;
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        Ticket ticket(nullptr, SSL_SESSION_free);
        {
            TlsTestClient client(server.port());
            ticket = full_handshake_ticket(client);
            ASSERT_TRUE(ticket);
            ending.end(client);
        }
        // The error line comes after the server has let go of the session.
        if (ending.logs_error) {
            ASSERT_EQ(await_error_lines(server.process(), ++error_lines).size(), error_lines)
                << server.process().out();
        }
        EXPECT_TRUE(resumes(server.port(), ticket.get()));
        EXPECT_FALSE(resumes(server.port(), ticket.get()));
    }
}

TEST(TicketResumption, The256thTicketPushesOutOnlyTheFirst) {
    LoopbackTarget target(echo());
    RunningServer server(target.address());
    std::vector<Ticket> tickets;
    for (int n = 0; n < 256; ++n) {
        TlsTestClient client(server.port());
        tickets.push_back(full_handshake_ticket(client));
        ASSERT_TRUE(tickets.back()) << "connection " << n;
        end_cleanly(client);
    }
    // Each check issues a ticket of its own, which would push out the oldest
    // one left: the pushed-out first ticket is tried last.
    EXPECT_TRUE(resumes(server.port(), tickets[1].get()));
    EXPECT_TRUE(resumes(server.port(), tickets[255].get()));
    EXPECT_FALSE(resumes(server.port(), tickets[0].get()));
}

// Each worker has TLS contexts of its own; the ticket store is the one thing
// they share. The connection after the issuing one goes to the other worker.
TEST(TicketResumption, ATicketFromOneWorkerResumesOnceOnTheOther) {
    const auto launch = two_worker_launch();
    if (!launch)
        GTEST_SKIP() << "fewer than two CPUs";
    LoopbackTarget target(echo());
    RunningServer server(target.address(), *launch);
    const WorkerThreads workers(server.process().pid());
    ASSERT_EQ(workers.count(), 2u);

    Ticket ticket(nullptr, SSL_SESSION_free);
    std::string report;
    const auto issuer = workers.which_ran(
        [&] {
            TlsTestClient client(server.port());
            ticket = full_handshake_ticket(client);
            end_cleanly(client);
        },
        &report);
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(issuer) << report;

    struct Offer {
        std::optional<std::size_t> worker;
        bool resumed = false;
        std::string report;
    };
    std::vector<Offer> offers(4);
    for (Offer& offer : offers) {
        offer.worker = workers.which_ran(
            [&] { offer.resumed = resumes(server.port(), ticket.get()); }, &offer.report);
    }
    std::vector<bool> refused_on(workers.count(), false);
    for (std::size_t n = 0; n < offers.size(); ++n) {
        SCOPED_TRACE("offer " + std::to_string(n) + ": " + offers[n].report);
        ASSERT_TRUE(offers[n].worker);
        // Turn by turn: the issuer, the other worker, the issuer, ...
        EXPECT_EQ(*offers[n].worker == *issuer, n % 2 == 1);
        EXPECT_EQ(offers[n].resumed, n == 0);
        if (n > 0)
            refused_on[*offers[n].worker] = true;
    }
    EXPECT_EQ(refused_on, std::vector<bool>(workers.count(), true));
    EXPECT_TRUE(error_messages(server.process().out()).empty()) << server.process().out();
}

}  // namespace
}  // namespace qorin::testing
