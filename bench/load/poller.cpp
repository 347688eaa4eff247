/*
 * Runs the epoll loop and makes the non-blocking IPv4 sockets that are registered with it. Each
 * registration stores a raw pointer to its owner, so the owner must live as long as events can
 * name it. An owner that ends during dispatch removes its descriptor and hands itself to `retire`,
 * which keeps it until the batch is done.
 */
#include "poller.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qorin::bench {

// Closes the held descriptor before taking the new one; with the default of -1 it only closes.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

// The array's 1024 entries cap one batch; being level-triggered, epoll reports the remaining ready
// sockets on a later call.
Poller::Poller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)), ready_(1024) {
    if (!epoll_) {
        throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    }
}

void Poller::add(int fd, Pollable* owner, std::uint32_t events) {
    control(EPOLL_CTL_ADD, fd, owner, events);
}

void Poller::change(int fd, Pollable* owner, std::uint32_t events) {
    control(EPOLL_CTL_MOD, fd, owner, events);
}

void Poller::control(int operation, int fd, Pollable* owner, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = owner;
    if (::epoll_ctl(epoll_.get(), operation, fd, &event) != 0) {
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
}

void Poller::remove(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

// 1500 microseconds become 0 seconds and 1,500,000 nanoseconds.
void Poller::poll_once(int timeout_us) {
    // epoll_wait counts in milliseconds; open-loop requests are planned
    // tens of microseconds apart.
    const timespec timeout{timeout_us / 1'000'000, (timeout_us % 1'000'000) * 1000L};
    const int count = ::epoll_pwait2(epoll_.get(), ready_.data(), static_cast<int>(ready_.size()),
                                     &timeout, nullptr);
    // On failure, such as an interrupting signal, `count` is -1 and nothing is dispatched.
    for (int i = 0; i < count; ++i) {
        static_cast<Pollable*>(ready_[i].data.ptr)->on_ready(ready_[i].events);
    }
    // Only now can no event in `ready_` still point at a retired owner.
    retired_.clear();
}

void Poller::retire(std::unique_ptr<Pollable> owner) {
    retired_.push_back(std::move(owner));
}

namespace {

sockaddr_in loopback_address(const char* ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Accepts dotted IPv4 text only; host names are not looked up.
    if (::inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
        throw std::runtime_error(std::string("not an IPv4 address: ") + ip);
    }
    return address;
}

}  // namespace

UniqueFd listen_tcp(const char* ip, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return fd;
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback_address(ip, port);
    // A deep backlog: at 10,000 connections the terminator connects to the
    // target in bursts faster than one accept pass drains.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 65535) != 0) {
        // The local `fd` closes the socket on the way out.
        return UniqueFd();
    }
    return fd;
}

UniqueFd connect_tcp(const char* ip, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return fd;
    }
    const sockaddr_in address = loopback_address(ip, port);
    // A non-blocking connect normally reports EINPROGRESS; its real outcome shows later, through
    // events on the socket.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return UniqueFd();
    }
    return fd;
}

// Turns off Nagle's algorithm, so small messages are not held back waiting for earlier ones to be
// acknowledged.
void set_no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace qorin::bench
