// The first bytes of a client's stream, read the way the handshake reads
// them before OpenSSL does: only as many bytes as the record in question
// needs, into the fixed buffer that carries them over to OpenSSL. Each answer
// must fit that buffer and the bytes actually there; the same holds for the
// input taken whole. Then the input goes, as a client's stream, through the
// server's own reading of early alerts on a real socket, whose log must stay
// in proportion to it.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "log_meter.hpp"
#include "relay/connection_socket.hpp"
#include "relay/early_alerts.hpp"
#include "tls/early_records.hpp"

namespace {

using qorin::tls::EarlyRecord;
using qorin::tls::read_early_record;

void check(const EarlyRecord& record, std::span<const unsigned char> start) {
    switch (record.kind) {
        case EarlyRecord::Kind::Incomplete:
            if (record.needed <= start.size() || record.needed > 7)
                std::abort();
            break;
        case EarlyRecord::Kind::Alert:
            if (record.length == 0 || record.length > start.size())
                std::abort();
            break;
        case EarlyRecord::Kind::Other:
            break;
    }
}

// The input as all a client sends before it ends its stream, read by the
// server's own code on one end of a socket pair (the early alerts' reading
// needs no TCP of its own; a stream socket pair behaves alike).
void pass_as_client_stream(const std::uint8_t* data, std::size_t size) {
    static asio::io_context context;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    // Inputs are far smaller than a socket's buffer: one write takes all.
    if (size > 0 && ::send(ends[1], data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    ::shutdown(ends[1], SHUT_WR);
    asio::ip::tcp::socket server_end(context);
    server_end.assign(asio::ip::tcp::v4(), ends[0]);
    qorin::relay::ConnectionSocket socket(std::move(server_end),
                                          qorin::relay::SocketOrigin::Accepted);

    const qorin::fuzzing::LogMeter log;
    bool done = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto start = co_await qorin::relay::pass_early_alerts(socket);
            if (start && start->size > start->bytes.size())
                std::abort();
            done = true;
        },
        asio::detached);
    context.run();
    context.restart();
    if (!done)
        std::abort();
    log.check("early records", size);
    ::close(ends[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qorin::fuzzing::install_measured_logger();
    pass_as_client_stream(data, size);
    const std::span<const unsigned char> input(data, size);
    check(read_early_record(input), input);

    qorin::relay::ClientStart start;
    std::size_t taken = 0;
    for (;;) {
        const EarlyRecord record = read_early_record(start.read());
        check(record, start.read());
        if (record.kind == EarlyRecord::Kind::Other)
            return 0;
        if (record.kind == EarlyRecord::Kind::Alert) {
            start.size = 0;
            continue;
        }
        if (record.needed > start.bytes.size())
            std::abort();
        if (taken == size)
            return 0;
        // The socket may hand over fewer bytes than asked for: take one byte
        // when the next input byte is odd, all that is asked otherwise.
        const std::size_t wanted = record.needed - start.size;
        std::size_t count = data[taken] % 2 == 1 ? 1 : wanted;
        if (count > size - taken)
            count = size - taken;
        for (std::size_t i = 0; i < count; ++i)
            start.bytes[start.size + i] = data[taken + i];
        start.size += count;
        taken += count;
    }
}
