// An unmodified external HTTPS client through the server to a small HTTP
// responder: the server is a drop-in TLS front for a plain service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "loopback.hpp"
#include "relay_test_helpers.hpp"
#include "server.hpp"

namespace qorin::testing {
namespace {

// Answers one HTTP/1.1 request with `body` and closes its side.
LoopbackTarget::Serve http_responder(std::string body) {
    return [body = std::move(body)](Socket& socket) {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            const std::string more = socket.read_at_least(1);
            if (more.empty())
                return;
            request += more;
        }
        socket.send_all(
            fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n"
                        "Connection: close\r\n\r\n{}",
                        body.size(), body));
        socket.shutdown_write();
        (void)socket.read_to_end();
    };
}

TEST(RelayExternalClient, CurlFetchesAPageThroughTheServer) {
    const std::string body = "served in plain, delivered over TLS 1.3\n";
    LoopbackTarget target(http_responder(body));
    RunningServer server(target.address());

    const auto result = run_to_end(
        "/usr/bin/curl",
        {"--silent", "--show-error", "--tlsv1.3", "--cacert", server.credentials().cert.string(),
         "--max-time", "30", fmt::format("https://localhost:{}/page", server.port())},
        server.dir().path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, body);
    EXPECT_EQ(target.accepted(), 1u);
}

// curl sends close_notify and closes at once, so the server's own close_notify
// often meets a reset: both alerts were exchanged, nothing was lost, and no
// failure may be logged for it.
TEST(RelayExternalClient, CurlRequestsInARowEndCleanly) {
    constexpr int requests = 50;
    const std::string body = "one more page\n";
    LoopbackTarget target(http_responder(body));
    RunningServer server(target.address());

    for (int i = 0; i < requests; ++i) {
        const auto result = run_to_end("/usr/bin/curl",
                                       {"--silent", "--show-error", "--tlsv1.3", "--cacert",
                                        server.credentials().cert.string(), "--max-time", "30",
                                        fmt::format("https://localhost:{}/{}", server.port(), i)},
                                       server.dir().path());
        ASSERT_EQ(result.exit_status, 0) << "request " << i << ": " << result.err;
        ASSERT_EQ(result.out, body) << "request " << i;
    }
    EXPECT_TRUE(server.process().wait_for_output_count("client connected from: ", requests));
    EXPECT_EQ(error_lines_after_quiet_period(server.process()), std::vector<std::string>{});
}

}  // namespace
}  // namespace qorin::testing
