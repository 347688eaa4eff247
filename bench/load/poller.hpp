// The load generator's one event loop: level-triggered epoll over sockets
// whose owners implement `Pollable`. One thread drives every client and
// target socket, so the load stays on the one core it is pinned to.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qorin::bench {

// A file descriptor owned by value and closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

class Pollable {
  public:
    virtual ~Pollable() = default;
    virtual void on_ready(std::uint32_t events) = 0;
};

class Poller {
  public:
    Poller();

    void add(int fd, Pollable* owner, std::uint32_t events);
    void change(int fd, Pollable* owner, std::uint32_t events);
    void remove(int fd);

    // Waits at most `timeout_us` microseconds and dispatches what is ready.
    void poll_once(int timeout_us);

    // An owner that ends itself inside `on_ready` is handed here: later events
    // of the same batch may still name it, so it dies after the batch.
    void retire(std::unique_ptr<Pollable> owner);

  private:
    void control(int operation, int fd, Pollable* owner, std::uint32_t events);

    UniqueFd epoll_;
    std::vector<epoll_event> ready_;
    std::vector<std::unique_ptr<Pollable>> retired_;
};

// Non-blocking socket helpers; each returns an invalid fd on failure.
UniqueFd listen_tcp(const char* ip, std::uint16_t port);
UniqueFd connect_tcp(const char* ip, std::uint16_t port);
void set_no_delay(int fd);

}  // namespace qorin::bench
