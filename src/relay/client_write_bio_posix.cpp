#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "relay/client_write_bio.hpp"

namespace qorin::relay {

namespace {

// OpenSSL's socket BIO writes with write(2), which takes no flags; this one
// sends with MSG_MORE while the relay knows that another record follows at
// once, so a run of records leaves as one segment instead of one per record.
struct SocketWriter {
    int socket;
    bool more = false;
};

SocketWriter& writer_of(BIO* bio) {
    return *static_cast<SocketWriter*>(BIO_get_data(bio));
}

int write_socket(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int flags = MSG_NOSIGNAL | (writer_of(bio).more ? MSG_MORE : 0);
    // errno stays as send(2) left it: the session's failure report reads it.
    const ssize_t sent = ::send(writer_of(bio).socket, data, static_cast<size_t>(length), flags);
    if (sent < 0) {
        if (BIO_sock_should_retry(-1))
            BIO_set_retry_write(bio);
        return -1;
    }
    return static_cast<int>(sent);
}

long control(BIO*, int command, long, void*) {
    // Each write has reached the socket when it returns: nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int destroy(BIO* bio) {
    std::unique_ptr<SocketWriter> owned(static_cast<SocketWriter*>(BIO_get_data(bio)));
    BIO_set_data(bio, nullptr);
    return 1;
}

struct WriterMethod {
    BIO_METHOD* method = nullptr;
    int type = BIO_TYPE_NONE;
};

const WriterMethod& writer_method() {
    static const WriterMethod made = [] {
        WriterMethod m;
        m.type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK;
        m.method = BIO_meth_new(m.type, "qorin client socket writer");
        if (m.method != nullptr && (BIO_meth_set_write(m.method, write_socket) != 1 ||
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

tls::UniqueBio new_client_write_bio(int socket) {
    if (writer_method().method == nullptr)
        return nullptr;
    tls::UniqueBio bio(BIO_new(writer_method().method));
    if (!bio)
        return nullptr;
    BIO_set_data(bio.get(), new SocketWriter{socket});
    BIO_set_init(bio.get(), 1);
    return bio;
}

void announce_more_records(BIO* bio, bool more) {
    if (bio != nullptr && BIO_method_type(bio) == writer_method().type)
        writer_of(bio).more = more;
}

}  // namespace qorin::relay
