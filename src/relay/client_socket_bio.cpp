#include "relay/client_socket_bio.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qorin::relay {

namespace {

// OpenSSL's socket BIO reads and writes the descriptor itself, out of sight
// of the socket's readiness flags, and writes with write(2), which takes no
// flags. Through this one every recv() and send() result reaches the flags,
// so the relay waits only when a receive has shown the socket empty, and a
// run of records can leave with MSG_MORE as one segment.
struct ClientSocketIo {
    ConnectionSocket* socket;
    // Held only until OpenSSL has read it all.
    std::unique_ptr<unsigned char[]> taken;
    std::size_t taken_size = 0;
    std::size_t taken_next = 0;
    bool more = false;
    bool read_past_short_reads = false;  // see read_past_short_reads()
    bool ended = false;                  // the client's TCP stream ended: OpenSSL asks with BIO_eof
};

ClientSocketIo& io_of(BIO* bio) {
    return *static_cast<ClientSocketIo*>(BIO_get_data(bio));
}

int read_socket(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    if (length <= 0)
        return 0;
    ClientSocketIo& io = io_of(bio);
    if (io.taken_next < io.taken_size) {
        const std::size_t count =
            std::min(io.taken_size - io.taken_next, static_cast<std::size_t>(length));
        std::memcpy(data, io.taken.get() + io.taken_next, count);
        io.taken_next += count;
        if (io.taken_next == io.taken_size)
            io.taken.reset();
        return static_cast<int>(count);
    }
    // The wait that follows asks the system whether the socket is ready (see
    // ConnectionSocket), so bytes that came meanwhile are not missed.
    if (!io.read_past_short_reads && !io.socket->ready(Readiness::Read)) {
        BIO_set_retry_read(bio);
        return -1;
    }
    const SocketIo got = io.socket->receive(
        std::span(reinterpret_cast<std::byte*>(data), static_cast<std::size_t>(length)));
    if (got.count > 0)
        return static_cast<int>(got.count);
    if (got.would_block) {
        BIO_set_retry_read(bio);
        return -1;
    }
    if (got.error)
        return -1;  // the socket keeps the error for the session's report
    io.ended = true;
    return 0;
}

int write_socket(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    if (length <= 0)
        return 0;
    ClientSocketIo& io = io_of(bio);
    const SocketIo sent = io.socket->send(
        std::span(reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(length)),
        io.more);
    if (sent.count > 0)
        return static_cast<int>(sent.count);
    if (sent.would_block)
        BIO_set_retry_write(bio);
    return -1;
}

long control(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;  // each write has reached the socket when it returns
        case BIO_CTRL_EOF:
            return io_of(bio).ended ? 1 : 0;
        default:
            return 0;
    }
}

int destroy(BIO* bio) {
    std::unique_ptr<ClientSocketIo> owned(static_cast<ClientSocketIo*>(BIO_get_data(bio)));
    BIO_set_data(bio, nullptr);
    return 1;
}

struct IoMethod {
    BIO_METHOD* method = nullptr;
    int type = BIO_TYPE_NONE;
};

const IoMethod& io_method() {
    static const IoMethod made = [] {
        IoMethod m;
        m.type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK;
        m.method = BIO_meth_new(m.type, "qorin client socket");
        if (m.method != nullptr && (BIO_meth_set_read(m.method, read_socket) != 1 ||
                                    BIO_meth_set_write(m.method, write_socket) != 1 ||
                                    BIO_meth_set_ctrl(m.method, control) != 1 ||
                                    BIO_meth_set_destroy(m.method, destroy) != 1)) {
            BIO_meth_free(m.method);
            m.method = nullptr;
        }
        return m;
    }();
    return made;
}

}  // namespace

tls::UniqueBio new_client_socket_bio(ConnectionSocket& socket,
                                     std::span<const unsigned char> taken) {
    if (io_method().method == nullptr)
        return nullptr;
    tls::UniqueBio bio(BIO_new(io_method().method));
    if (!bio)
        return nullptr;
    auto io = std::make_unique<ClientSocketIo>();
    io->socket = &socket;
    if (!taken.empty()) {
        io->taken = std::make_unique_for_overwrite<unsigned char[]>(taken.size());
        std::copy(taken.begin(), taken.end(), io->taken.get());
        io->taken_size = taken.size();
    }
    BIO_set_data(bio.get(), io.release());
    BIO_set_init(bio.get(), 1);
    return bio;
}

bool* more_records_switch(BIO* bio) {
    if (bio == nullptr || BIO_method_type(bio) != io_method().type)
        return nullptr;
    return &io_of(bio).more;
}

void read_past_short_reads(BIO* bio) {
    if (bio != nullptr && BIO_method_type(bio) == io_method().type)
        io_of(bio).read_past_short_reads = true;
}

}  // namespace qorin::relay
