/*
 * Drives the client side of a load test from one event loop: each connection is a small state
 * machine that the poller wakes to connect, handshake, and then transfer data or park. The fleet
 * owns what connections share, namely options, TLS context, buffers, tickets, counters and
 * latencies, all without locks, so everything has to run on one thread. start() comes first; after
 * that tick() opens paced connections, hands out requests planned at a fixed rate and returns how
 * many microseconds the loop may wait. A completed reply goes through request_done(), which queues
 * the next request, closes the connection or marks it settled. A connection that ends goes through
 * ended(), which passes the object to the poller and may open a replacement.
 */
#include "client_fleet.hpp"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qorin::bench {

namespace {

// Reads and writes per wake-up before a connection lets the others run.
constexpr int max_passes = 8;
// Idle and stalled connections open at most this many at a time, so the
// terminator's accept backlog never overflows into SYN retransmission waits.
constexpr int max_opening = 64;
// Beyond this many unused sessions the oldest is dropped.
constexpr std::size_t max_tickets = 1024;
constexpr int failures_shown = 10;

int failures_reported = 0;

void report_failure(const std::string& what) {
    // Counts every failure but prints the first ten, so a mass failure does not flood stderr.
    if (failures_reported++ < failures_shown) {
        std::fprintf(stderr, "tls_load: connection failed: %s\n", what.c_str());
    }
}

std::string tls_error_text() {
    // Takes the oldest queued error, then empties the queue, because leftovers would mislead a
    // later SSL_get_error on another connection. With an empty queue errno is used, so call this
    // right after the failing operation.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return std::strerror(errno);
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The download connections beside request connections ask the target for a
// stream with this first byte; request connections never send it.
constexpr char download_request = 'D';

}  // namespace

// One client connection, moving from Connecting through Handshaking to Running, or to Parked for
// stalled ones, and to Ended. The private steps return false when on_ready must stop for this
// wake-up: the connection is waiting, parked or ended.
class ClientFleet::Connection : public Pollable {
  public:
    Connection(ClientFleet& fleet, Role role, UniqueFd fd)
        : fleet_(fleet), role_(role), fd_(std::move(fd)) {
        set_no_delay(fd_.get());
        if (!fleet_.options_.plain) {
            ssl_.reset(SSL_new(fleet_.context_.get()));
            if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.get()) != 1) {
                throw std::runtime_error("SSL_new: " + tls_error_text());
            }
            SSL_set_connect_state(ssl_.get());
            // Takes the newest ticket and removes it, so each is offered once. SSL_set_session
            // holds its own reference, so dropping the fleet's is fine. With no ticket in stock
            // the handshake is a full one.
            if (role_ == Role::Handshake && fleet_.options_.resume && !fleet_.tickets_.empty()) {
                SSL_set_session(ssl_.get(), fleet_.tickets_.back().get());
                fleet_.tickets_.pop_back();
            }
        }
        // Comes last, so the poller never learns of a connection whose TLS setup threw. The first
        // interest is EPOLLOUT, since a socket turns writable when its connect finishes.
        fleet_.poller_.add(fd_.get(), this, interest_);
    }

    Role role() const { return role_; }
    bool settled() const { return settled_; }

    void on_ready(std::uint32_t events) override {
        // The stages below are checked in turn, so one wake-up can finish the connect, send the
        // ClientHello and go on as far as the socket allows.
        if (stage_ == Stage::Connecting && !finish_connect()) {
            return;
        }
        if (stage_ == Stage::Handshaking) {
            // With the hello sent, readable data means the server has answered. Parking here,
            // before SSL_do_handshake runs again, leaves that answer unread.
            if (role_ == Role::Stalled && hello_sent_ && (events & EPOLLIN) != 0) {
                // Readable may also mean the terminator gave up on us.
                if (!still_open()) {
                    return fail("the terminator closed a connection stalled mid-handshake");
                }
                return park();
            }
            if (!handshake()) {
                return;
            }
        }
        if (stage_ == Stage::Running && !transfer()) {
            return;
        }
        update_interest();
    }

    // Queues one request planned for `planned`; sent as soon as the
    // connection can.
    void queue_request(Clock::time_point planned) {
        // Keeps the planned time rather than the sending time, so latency includes any delay
        // before the request could be sent.
        awaiting_.push_back(planned);
        // Requests are joined into one byte stream: two of 100 bytes leave 200 bytes pending and
        // two entries in awaiting_.
        pending_write_ += fleet_.options_.request_bytes;
        // Before Running the request just waits; transfer() sends it once the handshake is done.
        if (stage_ == Stage::Running) {
            // False means the write failed and the connection has ended, so its poller entry must
            // not be touched again.
            if (!write_pending()) {
                return;
            }
            update_interest();
        }
    }

    // The handshakes workload's polite end: close_notify, then close.
    void finish() {
        if (ssl_) {
            // Called once: it sends our close_notify and does not wait for the peer's.
            SSL_shutdown(ssl_.get());
        }
        end(false);
    }

    bool resumed() const { return resumed_; }
    bool parked() const { return stage_ == Stage::Parked; }

    // True while the terminator has neither closed nor reset the connection.
    bool still_open() const {
        char byte = 0;
        // Peeking leaves the data in place. Zero bytes means the peer closed, would-block means
        // open but silent, and other errors such as a reset count as closed.
        const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    const std::deque<Clock::time_point>& awaiting() const { return awaiting_; }

  private:
    enum class Stage { Connecting, Handshaking, Running, Parked, Ended };
    enum class Io { Done, WouldBlock, End, Failed };

    bool finish_connect() {
        // The result of a non-blocking connect is fetched through SO_ERROR; zero means connected.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            fail(std::string("connect: ") + std::strerror(error));
            return false;
        }
        if (fleet_.options_.plain) {
            // Without TLS there is no handshake to stop in, so a stalled connection parks as soon
            // as it is connected.
            if (role_ == Role::Stalled) {
                park();
                return false;
            }
            return start_running();
        }
        stage_ = Stage::Handshaking;
        return true;
    }

    bool handshake() {
        const int result = SSL_do_handshake(ssl_.get());
        if (result == 1) {
            resumed_ = SSL_session_reused(ssl_.get()) == 1;
            return start_running();
        }
        switch (SSL_get_error(ssl_.get(), result)) {
            case SSL_ERROR_WANT_READ:
                // OpenSSL asks to read only after its ClientHello has gone out, so from here on a
                // stalled connection may park.
                hello_sent_ = true;
                interest_wanted_ = EPOLLIN;
                update_interest();
                return false;
            case SSL_ERROR_WANT_WRITE:
                interest_wanted_ = EPOLLIN | EPOLLOUT;
                update_interest();
                return false;
            default:
                fail("handshake: " + tls_error_text());
                return false;
        }
    }

    bool start_running() {
        stage_ = Stage::Running;
        switch (role_) {
            case Role::BesideDownload:
                // Points writes at the single request byte. pending_write_ is 1 to match, so
                // write() never reads past it.
                write_source_ = &download_request;
                pending_write_ = 1;
                break;
            case Role::Handshake:
            case Role::Idle:
                queue_request(Clock::now());
                break;
            case Role::Requests:
                // At rate 0 each connection keeps one request in flight and sends the next after
                // the reply. At a fixed rate tick() hands them out instead.
                if (fleet_.options_.rate == 0) {
                    queue_request(Clock::now());
                }
                break;
            default:
                break;
        }
        // queue_request() writes at once and may have ended the connection, so the stage is
        // checked again.
        return stage_ == Stage::Running;
    }

    bool transfer() {
        if (!write_pending()) {
            return false;
        }
        for (int pass = 0; pass < max_passes; ++pass) {
            std::size_t count = 0;
            switch (read(count)) {
                case Io::Done:
                    if (!received(count)) {
                        return false;
                    }
                    continue;
                case Io::WouldBlock:
                    break;
                case Io::End:
                    fail("the terminator ended the connection");
                    return false;
                case Io::Failed:
                    return false;
            }
            // Reached only when a read would block: the break above leaves just the switch, while
            // a successful read continues the loop.
            break;
        }
        // Replies handled in the loop may have queued new requests, so writing gets another turn.
        return write_pending();
    }

    bool received(std::size_t count) {
        fleet_.counters_.bytes_received += count;
        // Stream roles only count bytes; the others match them to requests.
        if (role_ != Role::Requests && role_ != Role::Handshake && role_ != Role::Idle) {
            return true;
        }
        received_toward_ += count;
        const std::size_t size = fleet_.options_.request_bytes;
        // A reply is as long as its request, and reads need not line up with replies: with
        // 100-byte requests and three awaiting, 250 bytes complete two and carry 50 over.
        while (received_toward_ >= size && !awaiting_.empty()) {
            received_toward_ -= size;
            const auto started = awaiting_.front();
            awaiting_.pop_front();
            fleet_.request_done(*this, started);
            // request_done() may have ended this connection. Reading stage_ afterwards relies on
            // the poller keeping the retired object alive until this call has unwound.
            if (stage_ != Stage::Running) {
                return false;
            }
        }
        return true;
    }

    // True means the connection is still usable, not that all was sent: it also returns true when
    // the socket is full or the pass limit is reached. update_interest() then asks for EPOLLOUT.
    bool write_pending() {
        const bool endless = role_ == Role::Upload;
        for (int pass = 0; endless || pending_write_ > 0; ++pass) {
            if (pass == max_passes) {
                return true;
            }
            const std::size_t chunk = fleet_.write_buffer_.size();
            // A blocked length is kept for the retry even if more was queued meanwhile: 100 bytes
            // blocked and 100 added still retries 100. Otherwise a write is at most one buffer
            // long, whose content is the same byte throughout.
            const std::size_t size = retry_size_ != 0
                                         ? retry_size_
                                         : (endless ? chunk : std::min(pending_write_, chunk));
            std::size_t written = 0;
            switch (write(size, written)) {
                case Io::Done:
                    break;
                case Io::WouldBlock:
                    // OpenSSL wants the same length again on the retry.
                    retry_size_ = size;
                    return true;
                case Io::End:
                case Io::Failed:
                    return false;
            }
            retry_size_ = 0;
            fleet_.counters_.bytes_sent += written;
            // An upload keeps pending_write_ at 0, and subtracting from that would wrap around.
            if (!endless) {
                pending_write_ -= written;
            }
        }
        return true;
    }

    Io read(std::size_t& count) {
        auto& buffer = fleet_.read_buffer_;
        if (!ssl_) {
            const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
            if (n > 0) {
                count = static_cast<std::size_t>(n);
                return Io::Done;
            }
            if (n == 0) {
                return Io::End;
            }
            // An interrupted call is treated as would-block and tried again on a later wake-up.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return Io::WouldBlock;
            }
            fail(std::string("recv: ") + std::strerror(errno));
            return Io::Failed;
        }
        const int n = SSL_read(ssl_.get(), buffer.data(), static_cast<int>(buffer.size()));
        if (n > 0) {
            count = static_cast<std::size_t>(n);
            return Io::Done;
        }
        switch (SSL_get_error(ssl_.get(), n)) {
            case SSL_ERROR_WANT_READ:
                return Io::WouldBlock;
            case SSL_ERROR_WANT_WRITE:
                // SSL_read has to send something first. The flag makes update_interest() ask for
                // EPOLLOUT, without which only incoming data would wake the connection.
                read_wants_write_ = true;
                return Io::WouldBlock;
            // The peer's close_notify, or a bare end of stream, which the context option below
            // turns into the same result.
            case SSL_ERROR_ZERO_RETURN:
                return Io::End;
            default:
                fail("read: " + tls_error_text());
                return Io::Failed;
        }
    }

    Io write(std::size_t size, std::size_t& written) {
        const char* data = write_source_ != nullptr ? write_source_ : fleet_.write_buffer_.data();
        if (!ssl_) {
            // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of killing the
            // process with SIGPIPE.
            const ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
            if (n >= 0) {
                written = static_cast<std::size_t>(n);
                return Io::Done;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return Io::WouldBlock;
            }
            fail(std::string("send: ") + std::strerror(errno));
            return Io::Failed;
        }
        read_wants_write_ = false;
        const int n = SSL_write(ssl_.get(), data, static_cast<int>(size));
        if (n > 0) {
            written = static_cast<std::size_t>(n);
            return Io::Done;
        }
        switch (SSL_get_error(ssl_.get(), n)) {
            // Both need no flag: EPOLLIN is wanted throughout Running, and the unsent bytes keep
            // EPOLLOUT on.
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                return Io::WouldBlock;
            default:
                fail("write: " + tls_error_text());
                return Io::Failed;
        }
    }

    void update_interest() {
        std::uint32_t wanted = interest_wanted_;
        // While Running the events follow from what is left to send; before that, the handshake
        // step sets interest_wanted_.
        if (stage_ == Stage::Running) {
            wanted = EPOLLIN;
            if (role_ == Role::Upload || pending_write_ > 0 || read_wants_write_) {
                wanted |= EPOLLOUT;
            }
        }
        // Skips the poller call when nothing changed, which is the usual case for steady traffic.
        if (wanted != interest_) {
            interest_ = wanted;
            fleet_.poller_.change(fd_.get(), this, interest_);
        }
    }

    // A stalled connection keeps its socket and its half-done handshake but
    // never reads again, so the terminator holds it mid-handshake.
    void park() {
        stage_ = Stage::Parked;
        // No events arrive from now on, so a later close by the terminator is found by
        // parked_but_closed() instead.
        fleet_.poller_.remove(fd_.get());
        settle();
    }

  public:
    void settle() {
        // Runs once per connection: a second call would give back an opening slot twice and let
        // tick() open too many.
        if (!settled_) {
            settled_ = true;
            ++fleet_.counters_.settled;
            --fleet_.opening_;
        }
    }

  private:
    void fail(const std::string& what) {
        report_failure(what);
        end(true);
    }

    void end(bool failed) {
        if (stage_ == Stage::Ended) {
            return;
        }
        // Set before the fleet is told, so callers further up the stack see Ended and stop, and a
        // repeated end() does nothing.
        stage_ = Stage::Ended;
        fleet_.poller_.remove(fd_.get());
        fleet_.ended(*this, failed);
    }

    ClientFleet& fleet_;
    Role role_;
    // Declared before ssl_, so the SSL object is destroyed first, while the descriptor is still
    // open.
    UniqueFd fd_;
    UniqueSsl ssl_;
    Stage stage_ = Stage::Connecting;
    // The events now registered with the poller.
    std::uint32_t interest_ = EPOLLOUT;
    std::uint32_t interest_wanted_ = EPOLLOUT;
    bool hello_sent_ = false;
    bool read_wants_write_ = false;
    bool resumed_ = false;
    bool settled_ = false;
    const char* write_source_ = nullptr;
    std::size_t pending_write_ = 0;
    // Length of a write that blocked, or 0 when none is waiting to be retried.
    std::size_t retry_size_ = 0;
    // Bytes received of the reply to the oldest awaiting request, less than a full reply once
    // received() is done with them.
    std::size_t received_toward_ = 0;
    // Planned times of unanswered requests, oldest first. Replies come back in order on one
    // stream, so the front belongs to the next one.
    std::deque<Clock::time_point> awaiting_;
};

ClientFleet::ClientFleet(Poller& poller, const LoadOptions& options)
    : poller_(poller), options_(options), context_(SSL_CTX_new(TLS_client_method())) {
    if (!context_) {
        throw std::runtime_error("SSL_CTX_new: " + tls_error_text());
    }
    SSL_CTX* context = context_.get();
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // A terminator that closes without close_notify is reported as an end,
    // not as a TLS failure.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With partial writes SSL_write may report fewer bytes than asked, so write_pending()
    // subtracts what was written and not the size.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (options_.workload == Workload::Idle || options_.workload == Workload::Stalled) {
        // Ten thousand clients in one process: keep their own buffers small.
        SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    }
    // Lets the static on_new_session() find its fleet again from the SSL object.
    SSL_CTX_set_app_data(context, this);
    // The client cache mode makes OpenSSL call the callback for new sessions. Without internal
    // storage, the fleet's ticket list is the only place that collects them.
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &ClientFleet::on_new_session);
    write_buffer_.fill('r');
}

// Defined here because destroying the owned connections needs the complete Connection type.
ClientFleet::~ClientFleet() = default;

void ClientFleet::start() {
    const int n = options_.connections;
    switch (options_.workload) {
        case Workload::Download:
            for (int i = 0; i < n; ++i)
                open(Role::Download);
            break;
        case Workload::Upload:
            for (int i = 0; i < n; ++i)
                open(Role::Upload);
            break;
        case Workload::Requests:
            for (int i = 0; i < n; ++i)
                open(Role::Requests);
            for (int i = 0; i < options_.beside; ++i)
                open(Role::BesideDownload);
            // The rate is for the whole fleet, not per connection: 2000 requests a second give an
            // interval of 500 µs. The first one is due at once.
            if (options_.rate > 0) {
                request_interval_ = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(1.0 / options_.rate));
                next_request_at_ = Clock::now();
            }
            break;
        case Workload::Handshakes:
            for (int i = 0; i < n; ++i)
                open(Role::Handshake);
            break;
        case Workload::Idle:
        case Workload::Stalled:
            // Only noted here; tick() opens them step by step as earlier ones settle or fail.
            still_to_open_ = n;
            break;
    }
}

int ClientFleet::tick(Clock::time_point now) {
    const Role paced = options_.workload == Workload::Idle ? Role::Idle : Role::Stalled;
    while (still_to_open_ > 0 && opening_ < max_opening) {
        --still_to_open_;
        // Raised before open(), which lowers it again if the connect fails at once.
        ++opening_;
        open(paced);
    }
    if (request_interval_ == Clock::duration::zero()) {
        // Without a request schedule the loop may sleep for 100 ms.
        return 100'000;
    }
    // Catches up on every request already due, each with its own planned time: at 500 µs
    // intervals, a tick 1.6 ms late queues four and returns 400 µs.
    while (now >= next_request_at_ && !request_connections_.empty()) {
        // Goes round the open connections in turn. A connection lost while writing leaves the
        // list, so the loop checks for an empty one each time.
        Connection* connection =
            request_connections_[next_request_connection_++ % request_connections_.size()];
        const auto planned = next_request_at_;
        next_request_at_ += request_interval_;
        connection->queue_request(planned);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next_request_at_ - now);
    return static_cast<int>(std::max<std::int64_t>(0, wait.count()));
}

void ClientFleet::start_recording() {
    // Drops what was measured before, such as a warm-up.
    latencies_.clear();
    recording_ = true;
}

void ClientFleet::stop_recording(Clock::time_point now) {
    // Unanswered requests enter the latencies with the time they have waited so far. Otherwise a
    // stalled server would look fast, because its slowest requests would be missing.
    for (const Connection* connection : request_connections_) {
        for (const auto planned : connection->awaiting()) {
            if (planned < now) {
                latencies_.add(static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now - planned).count()));
            }
        }
    }
    recording_ = false;
}

std::uint64_t ClientFleet::parked_but_closed() const {
    std::uint64_t closed = 0;
    for (const auto& [key, connection] : connections_) {
        if (connection->parked() && !connection->still_open()) {
            ++closed;
        }
    }
    return closed;
}

bool ClientFleet::all_settled() const {
    // Failed connections give their slots back too, so this can be true with fewer settled than
    // were asked for; the error counter tells the difference.
    return still_to_open_ == 0 && opening_ <= 0;
}

void ClientFleet::open(Role role) {
    UniqueFd fd = connect_tcp(options_.connect_ip.c_str(), options_.connect_port);
    if (!fd) {
        report_failure(std::string("socket/connect: ") + std::strerror(errno));
        ++counters_.errors;
        if (role == Role::Idle || role == Role::Stalled) {
            --opening_;
        }
        return;
    }
    auto connection = std::make_unique<Connection>(*this, role, std::move(fd));
    // The map is keyed by the object's address, so ended() can find the owner from a plain
    // reference.
    Connection* key = connection.get();
    if (role == Role::Requests) {
        request_connections_.push_back(key);
    }
    connections_.emplace(key, std::move(connection));
}

void ClientFleet::ended(Connection& connection, bool failed) {
    if (failed) {
        ++counters_.errors;
        // A settled connection has already given back its slot; only one that failed earlier still
        // holds it.
        if ((connection.role() == Role::Idle || connection.role() == Role::Stalled) &&
            !connection.settled()) {
            --opening_;
        }
    }
    const Role role = connection.role();
    // Without this, tick() would pick a connection that no longer exists.
    std::erase(request_connections_, &connection);
    const auto self = connections_.find(&connection);
    // Ownership goes to the poller instead of being destroyed here, because this runs inside one
    // of the connection's own methods.
    poller_.retire(std::move(self->second));
    connections_.erase(self);
    if (role == Role::Handshake) {
        // Each ended connection is replaced, so the handshakes workload keeps its number of
        // parallel connections, after failures as well.
        open(Role::Handshake);
    }
}

void ClientFleet::request_done(Connection& connection, Clock::time_point started) {
    ++counters_.requests;
    const auto now = Clock::now();
    switch (connection.role()) {
        case Role::Requests:
            if (recording_) {
                latencies_.add(static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count()));
            }
            // The next request starts only now, so in this mode latency is the plain round trip.
            if (options_.rate == 0) {
                connection.queue_request(now);
            }
            break;
        // A handshake counts only after one request has made the round trip; finish() then leads
        // through ended() to the replacement.
        case Role::Handshake:
            ++counters_.handshakes;
            if (connection.resumed()) {
                ++counters_.resumed;
            }
            connection.finish();
            break;
        case Role::Idle:
            // The first round trip proves the connection is up and frees its opening slot.
            connection.settle();
            break;
        default:
            break;
    }
}

void ClientFleet::keep_ticket(SSL_SESSION* session) {
    // Takes over the reference that on_new_session() claims by returning 1.
    tickets_.emplace_back(session);
    if (tickets_.size() > max_tickets) {
        tickets_.pop_front();
    }
}

int ClientFleet::on_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* fleet = static_cast<ClientFleet*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // Received tickets are counted even when resumption is off and they are not kept.
    ++fleet->counters_.tickets;
    if (!fleet->options_.resume) {
        return 0;  // OpenSSL frees it
    }
    fleet->keep_ticket(session);
    return 1;  // ours now
}

}  // namespace qorin::bench
