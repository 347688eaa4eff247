/*
 * Drives a TLS 1.3 client over a non-blocking socket, so that tests can write, read, do both at
 * once or break the connection off in a chosen way. A single step makes one OpenSSL call and
 * reports done, wait or stop; the loops around it wait for the direction left in wanted_, up to a
 * deadline, and try again. How the server's stream ended is kept in ending_, the text of a failure
 * in failure_. Where the outgoing bytes must be caught or held back, OpenSSL writes to memory BIOs
 * instead of the socket.
 */
#include "tls_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "loopback.hpp"

namespace qorin::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Reports the oldest queued error and drops the rest, so that they are not taken for the result of
// a later call.
std::string openssl_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// OpenSSL 3 reports a TCP end without close_notify this way. Only peeks, so that openssl_text()
// can still fetch the error when it is a different one.
bool unexpected_eof_reported() {
    const unsigned long code = ERR_peek_error();
    return ERR_GET_LIB(code) == ERR_LIB_SSL &&
           ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// With both bounds at 1.3, a server that offers only older versions fails the handshake.
std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls13_client_context() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    if (!context)
        throw std::runtime_error("SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
    return context;
}

// True also for an error or hang-up on the socket, which the caller's next call on it then shows.
// The time left is worked out anew on each turn, so an interrupted poll does not lengthen the
// wait; less than 1 ms left rounds down to 0 and counts as expired.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Every byte until the peer's end, an error or the deadline.
std::string read_raw_to_end(int fd, Clock::time_point deadline) {
    std::string received;
    char chunk[16384];
    while (wait_fd(fd, POLLIN, deadline)) {
        // An interrupted call or a wake-up without data goes back to waiting; an end or a real
        // error keeps what has come so far.
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            received.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return received;
}

}  // namespace

TlsTestClient::TlsTestClient(std::uint16_t port, TlsClientOptions options) {
    // OpenSSL writes to the socket itself, without MSG_NOSIGNAL; a server that
    // resets must show as a failed write, not end the test process.
    static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipe_ignored;
    // Close-on-exec keeps child processes started later from inheriting the socket and holding the
    // connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects while the socket still blocks, so the result is known here.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // Nothing has been stored yet: handshake(), drop() and reset() test fd_ for this case, and
        // server_certificate_der(), ticket() and resumed() test ssl_.
        return;
    }
    // Non-blocking, so that every step can wait with a deadline and both
    // directions can be driven at once.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    fd_ = fd;

    context_ = tls13_client_context();
    // No CA is loaded into the context, so turning verification on is enough to make the client
    // refuse a self-signed certificate.
    SSL_CTX_set_verify(context_.get(),
                       options.reject_server_certificate ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                       nullptr);
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), fd_);
    // Partial writes let write_step() report progress record by record. The moving buffer mode
    // allows a retry from another address, as long as the bytes are the same.
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_tlsext_host_name(ssl_.get(), "localhost");
    // The session is offered in the ClientHello, so it must be set before the handshake starts.
    if (options.resume != nullptr)
        SSL_set_session(ssl_.get(), options.resume);
    SSL_set_connect_state(ssl_.get());
}

std::string TlsTestClient::server_certificate_der() const {
    if (!ssl_)
        return {};
    // Borrowed from the connection, so it is not freed here.
    X509* certificate = SSL_get0_peer_certificate(ssl_.get());
    if (certificate == nullptr)
        return {};
    // Given a null pointer, i2d_X509 allocates the buffer itself, and the caller has to free it.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// SSL_set_fd leaves the descriptor with its caller, so freeing ssl_ does not close it.
TlsTestClient::~TlsTestClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TlsTestClient::wait_socket(short events, Clock::time_point deadline) {
    return wait_fd(fd_, events, deadline);
}

// Repeats SSL_do_handshake, waiting in between for the direction it asks for. One deadline covers
// all the rounds, and failure_ says why a started handshake failed.
bool TlsTestClient::handshake(std::chrono::milliseconds timeout) {
    if (fd_ < 0)
        return false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, where a stale entry would turn a
        // plain wait into a failure. The other loops and steps clear it for the same reason.
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_.get());
        if (rc == 1)
            return true;
        const int error = SSL_get_error(ssl_.get(), rc);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        // Neither direction is wanted, so waiting cannot help and the handshake is over.
        if (events == 0) {
            failure_ = error == SSL_ERROR_SSL ? openssl_text() : "handshake ended by the server";
            return false;
        }
        if (!wait_socket(events, deadline)) {
            failure_ = "handshake timed out";
            return false;
        }
    }
}

// Appends what one read brings, or sets wanted_, or records the end in ending_. Once an end is
// recorded, later calls stop without touching OpenSSL.
TlsTestClient::Step TlsTestClient::read_step(std::string& into) {
    if (ending_ != Ending::Open)
        return Step::Stop;
    char chunk[16384];
    std::size_t count = 0;
    ERR_clear_error();
    // Cleared first, so that an errno of 0 afterwards means the call met no socket error, and
    // saved right after the call, before other calls can change it.
    errno = 0;
    const int rc = SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &count);
    const int os_error = errno;
    if (rc == 1) {
        into.append(chunk, count);
        return Step::Done;
    }
    switch (SSL_get_error(ssl_.get(), rc)) {
        case SSL_ERROR_WANT_READ:
            // Reached also when bytes did arrive but made no application data, such as part of a
            // record or a session ticket.
            wanted_ = POLLIN;
            return Step::Wait;
        case SSL_ERROR_WANT_WRITE:
            wanted_ = POLLOUT;
            return Step::Wait;
        case SSL_ERROR_ZERO_RETURN:
            ending_ = Ending::CloseNotify;
            return Step::Stop;
        case SSL_ERROR_SYSCALL:
            // No socket error means that TCP ended without a close_notify; a reset, for one,
            // leaves its errno and counts as failed.
            ending_ = os_error == 0 ? Ending::TcpEnd : Ending::Failed;
            failure_ = os_error == 0 ? "" : std::strerror(os_error);
            return Step::Stop;
        default:
            // The same bare TCP end, reported as an SSL error instead. It is an ending tests can
            // expect, so it sets no failure text.
            if (unexpected_eof_reported()) {
                ERR_clear_error();
                ending_ = Ending::TcpEnd;
            } else {
                ending_ = Ending::Failed;
                failure_ = openssl_text();
            }
            return Step::Stop;
    }
}

// `written` moves on only after a success. A retry after a wait therefore offers the same bytes
// from the same offset, which OpenSSL requires.
TlsTestClient::Step TlsTestClient::write_step(std::string_view bytes, std::size_t& written) {
    std::size_t taken = 0;
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_write_ex(ssl_.get(), bytes.data() + written, bytes.size() - written, &taken);
    const int os_error = errno;
    if (rc == 1) {
        written += taken;
        return Step::Done;
    }
    const int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        wanted_ = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        return Step::Wait;
    }
    failure_ = error == SSL_ERROR_SSL ? openssl_text() : std::strerror(os_error);
    return Step::Stop;
}

// True means that the kernel has taken all the bytes, not that the server has read them. Empty
// input succeeds without a call.
bool TlsTestClient::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const Step step = write_step(bytes, written);
        if (step == Step::Stop)
            return false;
        if (step == Step::Wait && !wait_socket(wanted_, deadline))
            return false;
    }
    return true;
}

// Each step is appended whole, so the result can be longer than `count`: with 10 asked for, steps
// of 4 and 16 bytes give 20. A deadline that runs out leaves ending_ open, and reading can go on
// in a later call.
std::string TlsTestClient::read_at_least(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string received;
    while (received.size() < count) {
        const Step step = read_step(received);
        if (step == Step::Stop)
            break;
        if (step == Step::Wait && !wait_socket(wanted_, deadline))
            break;
    }
    return received;
}

std::string TlsTestClient::read_to_end(std::chrono::milliseconds timeout) {
    // npos is a length no string reaches, so only an end, a failure or the deadline stops the
    // loop.
    std::string received = read_at_least(std::string::npos, timeout);
    // The wait gave up while the stream was still open. Setting this also makes read_step() refuse
    // later reads.
    if (ending_ == Ending::Open)
        ending_ = Ending::TimedOut;
    return received;
}

// Writes and reads in turn, because a server that sends back what it gets may stop reading until
// its own output is taken; writing everything first could then block both sides. Returns what was
// received, which is short when a step stops or the deadline passes.
std::string TlsTestClient::exchange(std::string_view out, std::size_t expected,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t written = 0;
    std::string received;
    while (written < out.size() || received.size() < expected) {
        // wanted_ holds only the last step's wish, so the wishes of both are gathered here. A
        // write waiting for POLLOUT and a read waiting for POLLIN make one poll for either.
        short waiting_for = 0;
        bool progressed = false;
        if (written < out.size()) {
            const Step step = write_step(out, written);
            if (step == Step::Stop)
                break;
            progressed |= step == Step::Done;
            if (step == Step::Wait)
                waiting_for |= wanted_;
        }
        if (received.size() < expected) {
            const Step step = read_step(received);
            if (step == Step::Stop)
                break;
            progressed |= step == Step::Done;
            if (step == Step::Wait)
                waiting_for |= wanted_;
        }
        // Waits only when neither direction moved. Each step taken has then asked to wait, so
        // waiting_for is not 0.
        if (!progressed && !wait_socket(waiting_for, deadline))
            break;
    }
    return received;
}

// Looks at the socket beneath OpenSSL, so even an encrypted byte or a reset gives false. That byte
// is used up, and data OpenSSL has already buffered goes unseen.
bool TlsTestClient::tcp_ends_next(std::chrono::milliseconds timeout) {
    if (!wait_socket(POLLIN, Clock::now() + timeout))
        return false;
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
}

bool TlsTestClient::send_close_notify(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        ERR_clear_error();
        // A second call is made only while the alert is still pending; once it
        // is out, SSL_shutdown would start reading the server's close_notify.
        const int rc = SSL_shutdown(ssl_.get());
        // 0 means that the alert is out but the server's has not come, 1 that both have. Either is
        // enough here.
        if (rc >= 0)
            return true;
        if (SSL_get_error(ssl_.get(), rc) != SSL_ERROR_WANT_WRITE) {
            failure_ = openssl_text();
            return false;
        }
        if (!wait_socket(POLLOUT, deadline))
            return false;
    }
}

// Ends the sending side without close_notify and returns what the server still sends, as raw wire
// bytes and not decrypted. The socket is closed afterwards.
std::string TlsTestClient::drop(std::chrono::milliseconds timeout) {
    std::string after;
    if (fd_ < 0)
        return after;
    ::shutdown(fd_, SHUT_WR);
    after = read_raw_to_end(fd_, Clock::now() + timeout);
    close_socket();
    return after;
}

std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> TlsTestClient::ticket() const {
    // A copy: OpenSSL marks the connection's own session as not resumable
    // when this client ends it without close_notify.
    SSL_SESSION* current = ssl_ ? SSL_get0_session(ssl_.get()) : nullptr;
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(
        current != nullptr ? SSL_SESSION_dup(current) : nullptr, SSL_SESSION_free);
    // In TLS 1.3 the ticket comes after the handshake, so the result is null until a read has
    // taken one in.
    if (session && SSL_SESSION_has_ticket(session.get()) != 1)
        session.reset();
    return session;
}

bool TlsTestClient::resumed() const {
    return ssl_ && SSL_session_reused(ssl_.get()) == 1;
}

// Bypasses OpenSSL, so the bytes must already be in wire form. A short send carries on with the
// rest: 600 of 1000 bytes taken leaves 400. The 20 s cover the whole call.
bool TlsTestClient::send_raw(std::string_view bytes) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EAGAIN) {
            if (!wait_socket(POLLOUT, deadline))
                return false;
        } else if (sent < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool TlsTestClient::send_records_at_once(std::string_view bytes, std::size_t record_size,
                                         bool then_close_notify) {
    // The records are gathered in memory, then the socket writer comes back.
    BIO* socket_writer = SSL_get_wbio(ssl_.get());
    // SSL_set0_wbio frees the writer it replaces, so this extra reference keeps the socket's BIO
    // alive until it is put back.
    BIO_up_ref(socket_writer);
    BIO* gathered = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl_.get(), gathered);
    bool encrypted = true;
    // Each write makes one record: 2500 bytes at a record_size of 1000 give 1000, 1000 and 500.
    // record_size must be above 0 for the loop to advance, and a piece over 16384 bytes, the most
    // one record holds, is taken only in part and ends it as a failure.
    for (std::size_t at = 0; encrypted && at < bytes.size(); at += record_size) {
        const std::string_view record = bytes.substr(at, record_size);
        std::size_t taken = 0;
        encrypted = SSL_write_ex(ssl_.get(), record.data(), record.size(), &taken) == 1 &&
                    taken == record.size();
    }
    if (encrypted && then_close_notify)
        encrypted = SSL_shutdown(ssl_.get()) >= 0;
    char* data = nullptr;
    const long size = BIO_get_mem_data(gathered, &data);
    // Copied now, because putting the socket writer back frees the memory BIO that owns the data.
    const std::string wire(data, static_cast<std::size_t>(size));
    SSL_set0_wbio(ssl_.get(), socket_writer);
    // Room for the whole burst, so that the kernel takes it in one call.
    const int room = static_cast<int>(wire.size());
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    // Looked at only after the socket writer is back, so a failure does not leave ssl_ writing to
    // memory.
    if (!encrypted) {
        failure_ = openssl_text();
        return false;
    }
    return send_raw(wire);
}

void TlsTestClient::close_socket() {
    if (fd_ >= 0)
        ::close(fd_);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // file.
    fd_ = -1;
}

void TlsTestClient::reset() {
    if (fd_ < 0)
        return;
    // Lingering for 0 seconds makes close() discard unsent data and send a reset instead of a
    // normal end.
    linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close_socket();
}

// Reads up to the server's Finished, ends the sending side without answering, and returns the raw
// bytes that follow. Null means that the handshake did not get that far; an empty string means
// that the server sent nothing more.
std::optional<std::string> bytes_after_ending_mid_handshake(std::uint16_t port,
                                                            std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Socket socket = connect_loopback(port);
    if (!socket)
        return std::nullopt;
    auto context = tls13_client_context();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    // Memory BIOs: the client's own Finished must never reach the socket.
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    // Passes both BIOs to `ssl`, which frees them; the two pointers stay usable as long as it
    // lives.
    SSL_set_bio(ssl.get(), incoming, outgoing);
    SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    SSL_set_connect_state(ssl.get());
    (void)SSL_do_handshake(ssl.get());
    // With nothing to read yet, the first handshake call has produced just the ClientHello.
    std::string hello(static_cast<std::size_t>(BIO_ctrl_pending(outgoing)), '\0');
    BIO_read(outgoing, hello.data(), static_cast<int>(hello.size()));
    if (!socket.send_all(hello))
        return std::nullopt;
    // The client's handshake completes exactly when the server's Finished has
    // been read; the server sends nothing more until it hears back.
    char chunk[16384];
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl.get());
        if (rc == 1)
            break;
        if (SSL_get_error(ssl.get(), rc) != SSL_ERROR_WANT_READ ||
            !wait_fd(socket.fd(), POLLIN, deadline))
            return std::nullopt;
        const ssize_t n = ::recv(socket.fd(), chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        // A record cut in two does no harm: the next handshake call asks for more.
        BIO_write(incoming, chunk, static_cast<int>(n));
    }
    // The client's Finished stays behind in `outgoing`; the server sees only the end of TCP.
    socket.shutdown_write();
    return read_raw_to_end(socket.fd(), deadline);
}

// The bytes a client sends first, made without a connection, for tests that send them on their
// own.
std::string client_hello_record() {
    auto context = tls13_client_context();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), incoming, outgoing);
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    SSL_set_connect_state(ssl.get());
    (void)SSL_do_handshake(ssl.get());  // stops waiting for the ServerHello
    std::string record(static_cast<std::size_t>(BIO_ctrl_pending(outgoing)), '\0');
    BIO_read(outgoing, record.data(), static_cast<int>(record.size()));
    return record;
}

std::string close_notify_record() {
    // Type 21 (alert), version 3.3, length 2, then warning level 1 and description 0. The explicit
    // 7 is needed because the bytes include zeros; read as a C string they would stop after 3.
    return std::string("\x15\x03\x03\x00\x02\x01\x00", 7);
}

}  // namespace qorin::testing
