/*
 * Accepts clients one after another and starts a detached relay task for each on the worker loop
 * chosen for it. The loop itself stays on its own executor and never waits for a relay. A failed
 * accept is sorted by its system code into go on at once, pause then go on, or stop the whole
 * server.
 */
#include "main/accept_loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "main/listener_socket.hpp"
#include "net/endpoint.hpp"
#include "qorinlib/fatal.hpp"
#include "qorinlib/logger.hpp"
#include "relay/connection_task.hpp"

namespace qorin {

namespace {

// An error that carries no system code cannot be tied to one client or to a shortage, so it counts
// as fatal for the listener.
AcceptFailure classify(const std::error_code& ec) {
    const auto os_code = qorinlib::Error::from(ec).os_code();
    return os_code ? classify_accept_error(*os_code) : AcceptFailure::Listener;
}

constexpr auto shortage_pause = std::chrono::milliseconds(100);

}  // namespace

asio::awaitable<void> accept_clients(asio::ip::tcp::acceptor& listener, Runtime& runtime,
                                     const tls::WorkerTlsConfigs& configs,
                                     std::shared_ptr<const std::string> target) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // Set by a shortage and cleared only by a successful accept, so a long shortage logs its first
    // failure and not one line for each retry.
    bool in_shortage = false;
    asio::ip::tcp::endpoint peer;
    for (;;) {
        // Each client lives on one worker loop for its whole life (see Runtime),
        // and its TLS session in that worker's configuration.
        const Runtime::Worker worker = runtime.next_worker();
        auto [ec, client] = co_await listener.async_accept(
            worker.loop, peer, asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            const AcceptFailure failure = classify(ec);
            const qorinlib::Error error = qorinlib::Error::from(ec);
            if (failure == AcceptFailure::Listener) {
                // A listener that cannot accept any more ends the server as a
                // failure, so that a supervisor sees it and starts it again.
                QLOG_ERROR("failed to accept a client: {}", error.display());
                qorinlib::fatal_stop("Failed to accept", error);
            }
            if (!in_shortage)
                QLOG_ERROR("failed to accept a client: {}", error.display());
            // During a shortage the client stays queued and the next accept would fail at once;
            // the pause keeps the loop from spinning, at about ten tries a second.
            if (failure == AcceptFailure::Shortage) {
                in_shortage = true;
                pause.expires_after(shortage_pause);
                co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            }
            continue;
        }
        in_shortage = false;
        QLOG_INFO("client connected from: {}", net::format_endpoint(peer));
        // Taken beforehand because the order in which call arguments are evaluated is unspecified,
        // and `client` is moved from in the same call.
        auto executor = client.get_executor();
        asio::co_spawn(executor,
                       relay::establish_connection(std::move(client), configs[worker.index], target,
                                                   runtime.blocking_pool()),
                       relay::report_task_failure);
    }
}

}  // namespace qorin
