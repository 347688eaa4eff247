/*
 * Accepts connections on the target port and plays the server behind the terminator: it echoes,
 * sends without pause, or lets the first byte received choose between the two. The service owns
 * its connections and holds the counters and the outgoing block they share, while each connection
 * registers itself with the poller and handles its own events. A connection that closes or fails
 * leaves the service's map and passes to the poller, which destroys it after the batch. Its
 * destructor still updates the service's counters, so the service must be alive at that point.
 */
#include "target_service.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace qorin::bench {

// One accepted connection from the terminator. Reads and writes are capped
// per wake-up so one busy connection cannot starve the others in the loop.
class TargetService::Connection : public Pollable {
  public:
    Connection(TargetService& service, UniqueFd fd)
        : service_(service), fd_(std::move(fd)), mode_(service.behaviour_) {
        set_no_delay(fd_.get());
        // Only a source has something to send before it has received anything.
        interest_ = EPOLLIN | (mode_ == TargetBehaviour::Source ? EPOLLOUT : 0u);
        service_.poller_.add(fd_.get(), this, interest_);
        // Counted after `add`, which may throw; the destructor would not run then, and the count
        // would stay one too high.
        ++service_.counters_.open;
    }
    ~Connection() override { --service_.counters_.open; }

    void on_ready(std::uint32_t events) override {
        // Sending comes first because a drained echo frees the buffer for the receive below.
        // Errors and hang-ups enter both branches, so the failing call itself reveals the end.
        if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && !send_pending()) {
            return end();
        }
        if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0 && !receive()) {
            return end();
        }
        update_interest();
    }

  private:
    static constexpr int max_passes = 8;

    bool receive() {
        for (int pass = 0; pass < max_passes; ++pass) {
            // An echo that cannot send stops reading until it can, so the
            // terminator sees the back-pressure a real service gives.
            if (mode_ == TargetBehaviour::Echo && echo_pending_ > 0) {
                // Reading on would also overwrite the unsent bytes, which lie in the same buffer.
                return true;
            }
            const ssize_t n = ::recv(fd_.get(), buffer_.data(), buffer_.size(), 0);
            if (n > 0) {
                service_.counters_.bytes_received += static_cast<std::uint64_t>(n);
                if (mode_ == TargetBehaviour::ChosenByFirstByte) {
                    // Decided once, on the first bytes to arrive. For an echo they are data too
                    // and go back, first byte included; a source drops them and starts sending
                    // once update_interest has asked for EPOLLOUT.
                    mode_ = buffer_[0] == 'D' ? TargetBehaviour::Source : TargetBehaviour::Echo;
                    if (mode_ == TargetBehaviour::Source) {
                        continue;
                    }
                }
                if (mode_ == TargetBehaviour::Echo) {
                    echo_pending_ = static_cast<std::size_t>(n);
                    echo_start_ = 0;
                    if (!send_pending()) {
                        return false;
                    }
                }
                continue;
            }
            if (n == 0) {
                return false;
            }
            // These errors only mean "not now"; others end the connection.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        // Eight passes of 64 KiB allow at most 512 KiB per wake-up; level-triggered epoll reports
        // what is left.
        return true;
    }

    bool send_pending() {
        for (int pass = 0; pass < max_passes; ++pass) {
            const char* data = nullptr;
            std::size_t size = 0;
            if (mode_ == TargetBehaviour::Echo) {
                data = buffer_.data() + echo_start_;
                size = echo_pending_;
            } else if (mode_ == TargetBehaviour::Source) {
                data = service_.outgoing_.data();
                size = service_.outgoing_.size();
            }
            // Holds when the echo is fully sent or the mode is not chosen yet.
            if (size == 0) {
                return true;
            }
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would kill the process.
            const ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
            if (n < 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            }
            service_.counters_.bytes_sent += static_cast<std::uint64_t>(n);
            if (mode_ == TargetBehaviour::Echo) {
                // If 60 of 100 bytes go out, the next pass sends 40 from offset 60.
                echo_start_ += static_cast<std::size_t>(n);
                echo_pending_ -= static_cast<std::size_t>(n);
            }
        }
        return true;
    }

    // EPOLLOUT is requested only while there is data to send; an idle echo socket is nearly always
    // writable and would wake the loop constantly.
    void update_interest() {
        std::uint32_t wanted = EPOLLIN;
        if (mode_ == TargetBehaviour::Source ||
            (mode_ == TargetBehaviour::Echo && echo_pending_ > 0)) {
            wanted |= EPOLLOUT;
        }
        if (wanted != interest_) {
            interest_ = wanted;
            service_.poller_.change(fd_.get(), this, interest_);
        }
    }

    // The descriptor leaves epoll before it is closed, and ownership moves to the poller before
    // the entry is erased; erasing first would destroy this object while it is still running.
    void end() {
        service_.poller_.remove(fd_.get());
        fd_.reset();
        const auto self = service_.connections_.find(this);
        service_.poller_.retire(std::move(self->second));
        service_.connections_.erase(self);
    }

    TargetService& service_;
    UniqueFd fd_;
    TargetBehaviour mode_;
    std::uint32_t interest_ = 0;
    std::array<char, 65536> buffer_{};
    std::size_t echo_start_ = 0;
    std::size_t echo_pending_ = 0;
};

TargetService::TargetService(Poller& poller, const char* ip, std::uint16_t port,
                             TargetBehaviour behaviour)
    : poller_(poller),
      listener_(listen_tcp(ip, port)),
      behaviour_(behaviour),
      outgoing_(65536, 'x') {
    if (!listener_) {
        throw std::runtime_error("cannot listen on the target port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    poller_.add(listener_.get(), this, EPOLLIN);
}

// Defined here because destroying the owned connections needs the complete Connection type.
TargetService::~TargetService() = default;

void TargetService::on_ready(std::uint32_t) {
    for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // Usually the queue is empty; after other failures, the level-triggered listener reports
        // again if connections still wait.
        if (!fd) {
            return;
        }
        ++counters_.accepted;
        auto connection = std::make_unique<Connection>(*this, std::move(fd));
        // Taken before the move, which leaves `connection` empty.
        Connection* key = connection.get();
        connections_.emplace(key, std::move(connection));
    }
}

}  // namespace qorin::bench
