/*
 * Gives tests real TCP peers on 127.0.0.1. LoopbackTarget listens on a port the kernel picks, and
 * its acceptor thread starts one session thread per connection, which runs the given Serve
 * function on a blocking Socket. The acceptor, the sessions and the destructor share the list of
 * live descriptors under one mutex. Teardown has a fixed order: stop the acceptor, wake the
 * sessions, then join them.
 */
#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qorin::testing {

Socket::~Socket() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Closes the descriptor it held before taking the other one. The source is left at -1, so its
// destructor closes nothing, and the self check keeps a socket moved onto itself open.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool Socket::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns whatever has arrived, which can be less than `count` after a timeout and more when a
// chunk runs past it, so callers check the size.
std::string Socket::read_at_least(std::size_t count, std::chrono::milliseconds timeout) {
    std::string out;
    // Fixed once, so a peer that trickles bytes cannot stretch the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[16384];
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time from poll, which would take it as no limit.
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string Socket::read_to_end(std::chrono::milliseconds timeout) {
    // No string reaches npos bytes, so only the end of the stream, an error or the timeout stops
    // the read.
    return read_at_least(std::string::npos, timeout);
}

void Socket::shutdown_write() {
    ::shutdown(fd_, SHUT_WR);
}

void Socket::reset() {
    // Lingering for zero seconds makes close drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // Keeps the destructor from closing the same number again.
    fd_ = -1;
}

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

Socket connect_loopback(std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = loopback_address(port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return Socket();
    return s;
}

std::uint16_t unused_port() {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback_address(0);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("bind failed");
    }
    // Port 0 let the kernel choose, and getsockname tells what it chose. The socket closes on
    // return, which frees the port.
    socklen_t len = sizeof a;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = loopback_address(0);
    if (::bind(socket_.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

LoopbackTarget::LoopbackTarget(Serve serve) : serve_(std::move(serve)) {
    listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback_address(0);
    // Listening starts before the constructor returns, so a client can connect at once, even
    // before the acceptor thread runs.
    if (::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_.fd(), 128) != 0) {
        throw std::runtime_error("target listen failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            pollfd p{listener_.fd(), POLLIN, 0};
            // The short timeout lets the thread notice stopping_ within about 50 ms; a blocking
            // accept would hold up the destructor's join.
            const int r = ::poll(&p, 1, 50);
            if (stopping_)
                return;
            if (r <= 0)
                continue;
            const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++accepted_;
            std::lock_guard lock(mutex_);
            live_fds_.insert(fd);
            sessions_.emplace_back([this, fd] {
                Socket s(fd);
                serve_(s);
                // The number leaves the set before `s` is destroyed and closes it, since a closed
                // number may be handed out again.
                std::lock_guard session_lock(mutex_);
                live_fds_.erase(fd);
            });
        }
    });
}

LoopbackTarget::~LoopbackTarget() {
    stopping_ = true;
    // Joined first, so that no session can be added after the list is taken below.
    acceptor_.join();
    std::vector<std::thread> sessions;
    {
        // Wakes sessions still blocked on their peer so that they can end.
        std::lock_guard lock(mutex_);
        for (int fd : live_fds_)
            ::shutdown(fd, SHUT_RDWR);
        // Taken under the lock but joined without it: each ending session locks mutex_ to erase
        // its descriptor, and joining with the lock held would deadlock.
        sessions.swap(sessions_);
    }
    for (auto& t : sessions)
        t.join();
}

namespace {

// Hands every chunk received to `on_bytes` until the peer's end, an error, or
// `on_bytes` returning false.
template <class OnBytes>
void receive_until_end(Socket& s, OnBytes on_bytes) {
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !on_bytes(std::string_view(buf, static_cast<std::size_t>(n))))
            return;
    }
}

}  // namespace

LoopbackTarget::Serve echo() {
    return [](Socket& s) {
        // A failed send returns false and ends the loop too. The write side is shut down only
        // after the last echo, so the client reads all its bytes before the end.
        receive_until_end(s, [&s](std::string_view bytes) { return s.send_all(bytes); });
        s.shutdown_write();
    };
}

LoopbackTarget::Serve sink(SinkRecord& record) {
    // Holds a reference, so the record must outlive the target, whose destructor joins the
    // sessions that write to it.
    return [&record](Socket& s) {
        receive_until_end(s, [&record](std::string_view bytes) {
            std::lock_guard lock(record.mutex);
            record.received.append(bytes);
            return true;
        });
        // Set after the connection's last append, and after an error as well as an orderly end.
        record.ended = true;
    };
}

LoopbackTarget::Serve reset_at_once() {
    return [](Socket& s) { s.reset(); };
}

}  // namespace qorin::testing
