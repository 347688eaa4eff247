// A plain-TCP echo service for the demo: every byte comes back, and the end of
// the client's stream ends the service's side too.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <string>

using asio::ip::tcp;

namespace {

asio::awaitable<void> echo(tcp::socket socket) {
    char data[8192];
    std::error_code ec;
    for (;;) {
        // Errors land in ec instead of being thrown, and the client's end of stream is one of
        // them, so it leaves the loop too.
        const std::size_t n = co_await socket.async_read_some(
            asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        // Completes only when all n bytes are written or an error occurs, so the next read may
        // reuse the buffer.
        co_await asio::async_write(socket, asio::buffer(data, n),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
    }
    // Passing ec keeps a failed shutdown from throwing, for instance after the connection broke.
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor) {
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        // Fetched in a statement of its own, because the order in which arguments are evaluated is
        // not fixed and the next line moves the socket away.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, echo(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT\n", argv[0]);
        return 2;
    }
    try {
        asio::io_context context(1);
        tcp::acceptor acceptor(context, {asio::ip::make_address(argv[1]),
                                         static_cast<unsigned short>(std::stoi(argv[2]))});
        std::printf("echo service on %s:%s\n", argv[1], argv[2]);
        // The run call below blocks, so without the flush a redirected stdout could hold this line
        // back.
        std::fflush(stdout);
        asio::co_spawn(context, listen(acceptor), asio::detached);
        context.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "echo service: %s\n", e.what());
        return 1;
    }
}
