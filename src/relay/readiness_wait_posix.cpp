#include <sys/epoll.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "relay/readiness_wait.hpp"

// After the context's declarations, which it needs.
#include <asio/detail/reactor.hpp>

#if !defined(ASIO_HAS_EPOLL)
#error "the relay's poller is written for Asio's epoll reactor"
#endif

// Asio's waits re-arm the descriptor with epoll_ctl on every wait, so that a
// readiness they may have missed is reported again: two system calls per
// small round trip that nothing else needs. Each worker's relay sockets are
// therefore registered once, edge-triggered, in an epoll set of the worker's
// own, which Asio's reactor watches as one descriptor. That set reports which
// readiness came, including the peer's end and errors, so a relay knows
// whether a read that emptied the socket left anything behind it.

namespace qorin::relay {

namespace {

// The socket's state as Asio's reactor knows it; Asio keeps it protected.
struct SocketInternals : asio::ip::tcp::socket {
    using asio::ip::tcp::socket::impl_;
};

// Events taken from the set at once; a fuller harvest yields to the worker
// loop before the next.
constexpr int harvest_size = 64;

constexpr std::uint32_t read_events = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t write_events = EPOLLOUT | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t end_events = EPOLLRDHUP | EPOLLHUP | EPOLLERR;

}  // namespace

class RelayPoller : public asio::detail::execution_context_service_base<RelayPoller> {
  public:
    explicit RelayPoller(asio::execution_context& context)
        : asio::detail::execution_context_service_base<RelayPoller>(context),
          epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }

    ~RelayPoller() override {
        // Closing the descriptor closes the set; without one, close it here.
        if (!descriptor_ && epoll_fd_ >= 0)
            ::close(epoll_fd_);
    }

    void shutdown() override {
        // Relays still waiting end here: dropping their waits drops the last
        // references to them, and their streams then forget their sockets.
        std::vector<WaitResume> dropped;
        for (ReadinessWaits* waits = first_; waits != nullptr; waits = waits->next_) {
            for (auto* slots : {&waits->read_waits_, &waits->write_waits_}) {
                for (auto& slot : *slots) {
                    if (slot)
                        dropped.push_back(std::move(*slot));
                    slot.reset();
                }
            }
        }
        dropped.clear();
    }

    void add(ReadinessWaits& waits, asio::ip::tcp::socket& socket) {
        if (!descriptor_)
            descriptor_.emplace(socket.get_executor(), epoll_fd_);
        detach_from_reactor(socket);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.ptr = &waits;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, socket.native_handle(), &event) != 0)
            throw std::system_error(errno, std::generic_category(), "epoll_ctl");
        waits.poller_ = this;
        waits.next_ = first_;
        if (first_ != nullptr)
            first_->previous_ = &waits;
        first_ = &waits;
    }

    void remove(ReadinessWaits& waits) {
        if (waits.previous_ != nullptr)
            waits.previous_->next_ = waits.next_;
        else
            first_ = waits.next_;
        if (waits.next_ != nullptr)
            waits.next_->previous_ = waits.previous_;
        waits.previous_ = waits.next_ = nullptr;
        waits.poller_ = nullptr;
        // Its socket closes next, which takes it out of the set; events taken
        // from the set already must not reach it.
        for (int i = batch_next_; i < batch_size_; ++i) {
            if (batch_[i].data.ptr == &waits)
                batch_[i].data.ptr = nullptr;
        }
    }

    // Makes sure the worker loop reports the set's next event.
    void arm() {
        if (armed_ || harvesting_)
            return;
        arm_after();
    }

  private:
    // Asio's reactor stops watching the socket, which stays open: each
    // readiness would otherwise be reported twice. No Asio wait is pending on
    // a relay's socket, and the socket's synchronous calls and its close need
    // no registration.
    void detach_from_reactor(asio::ip::tcp::socket& socket) {
        if (reactor_ == nullptr)
            reactor_ = &asio::use_service<asio::detail::reactor>(context());
        auto& impl = (socket.*(&SocketInternals::impl_)).get_implementation();
        reactor_->deregister_descriptor(impl.socket_, impl.reactor_data_, /*closing=*/false);
        reactor_->cleanup_descriptor_data(impl.reactor_data_);
    }

    void arm_after() {
        armed_ = true;
        descriptor_->async_wait(asio::posix::stream_descriptor::wait_read,
                                WaitResume{nullptr, &RelayPoller::on_ready, this});
    }

    static void on_ready(void*, void* tag, const asio::error_code& ec) {
        auto* poller = static_cast<RelayPoller*>(tag);
        poller->armed_ = false;
        if (ec)
            return;
        poller->harvest();
    }

    void harvest() {
        epoll_event events[harvest_size];
        int count = ::epoll_wait(epoll_fd_, events, harvest_size, 0);
        if (count < 0)
            count = 0;  // EINTR: nothing taken; the next wait reports the set again
        harvesting_ = true;
        batch_ = events;
        batch_size_ = count;
        try {
            for (int i = 0; i < count; ++i) {
                batch_next_ = i + 1;
                if (auto* waits = static_cast<ReadinessWaits*>(events[i].data.ptr))
                    dispatch(*waits, events[i].events);
            }
        } catch (...) {
            // The other relays of the worker still need their events.
            end_harvest();
            throw;
        }
        end_harvest();
    }

    void end_harvest() {
        batch_ = nullptr;
        batch_size_ = batch_next_ = 0;
        harvesting_ = false;
        arm_after();
    }

    static void dispatch(ReadinessWaits& waits, std::uint32_t events) {
        // Taken out first: a relay resumed here may end, and its streams with it.
        std::optional<WaitResume> ready[4];
        int taken = 0;
        if ((events & end_events) != 0)
            waits.hung_up_ = true;
        if ((events & read_events) != 0) {
            ++waits.read_events_;
            for (auto& slot : waits.read_waits_) {
                if (slot)
                    ready[taken++] = std::exchange(slot, std::nullopt);
            }
        }
        if ((events & write_events) != 0) {
            ++waits.write_events_;
            for (auto& slot : waits.write_waits_) {
                if (slot)
                    ready[taken++] = std::exchange(slot, std::nullopt);
            }
        }
        for (int i = 0; i < taken; ++i)
            (*ready[i])(asio::error_code());
    }

    int epoll_fd_;
    std::optional<asio::posix::stream_descriptor> descriptor_;
    asio::detail::reactor* reactor_ = nullptr;
    ReadinessWaits* first_ = nullptr;
    bool armed_ = false;
    bool harvesting_ = false;
    // The harvest being dispatched, so that a socket that closes meanwhile
    // can be struck from it.
    epoll_event* batch_ = nullptr;
    int batch_size_ = 0;
    int batch_next_ = 0;
};

namespace {

RelayPoller& poller_of(asio::ip::tcp::socket& socket) {
    // Looked up once per socket: the waits keep it.
    return asio::use_service<RelayPoller>(
        asio::query(socket.get_executor(), asio::execution::context));
}

void complete_soon(asio::ip::tcp::socket& socket, WaitResume resume, asio::error_code ec) {
    asio::post(socket.get_executor(), [resume = std::move(resume), ec] { resume(ec); });
}

}  // namespace

ReadinessWaits::ReadinessWaits(ReadinessWaits&& other) noexcept {
    // The poller holds the address of a registered instance.
    if (other.poller_ != nullptr)
        std::terminate();
}

ReadinessWaits::~ReadinessWaits() {
    forget();
}

void ReadinessWaits::wait(asio::ip::tcp::socket& socket, asio::socket_base::wait_type what,
                          ReadinessMark mark, bool recheck, WaitResume resume) {
    if (poller_ == nullptr)
        poller_of(socket).add(*this, socket);
    const bool reading = what != asio::socket_base::wait_write;
    const bool ready = reading ? read_events_ != mark.reads || (recheck && hung_up_)
                               : write_events_ != mark.writes;
    if (ready) {
        complete_soon(socket, std::move(resume), {});
        return;
    }
    for (auto& slot : reading ? read_waits_ : write_waits_) {
        if (!slot) {
            slot = std::move(resume);
            poller_->arm();
            return;
        }
    }
    // Never more waits than directions; should there be, waking early is safe.
    complete_soon(socket, std::move(resume), {});
}

void ReadinessWaits::cancel(asio::ip::tcp::socket& socket) {
    for (auto* slots : {&read_waits_, &write_waits_}) {
        for (auto& slot : *slots) {
            if (slot)
                complete_soon(socket, std::exchange(slot, std::nullopt).value(),
                              asio::error::operation_aborted);
        }
    }
}

void ReadinessWaits::forget() {
    if (poller_ != nullptr)
        poller_->remove(*this);
}

}  // namespace qorin::relay
