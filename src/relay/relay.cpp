#include "relay/relay.hpp"

#include <asio/post.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "qorinlib/logger.hpp"
#include "relay/relay_direction.hpp"
#include "relay/task_failure.hpp"

namespace qorin::relay {

namespace {

// Owns the client's two streams for the relay's whole run. Each pending wait
// or yield holds a reference, so the relay lives exactly as long as one of
// its directions can still run; destroying it (the runtime shutting down
// with the wait still pending) closes both sockets.
class Relay : public std::enable_shared_from_this<Relay> {
  public:
    Relay(ClientStream client, TargetStream target)
        : client_(std::move(client)), target_(std::move(target)) {}

    void start() {
        // Target-to-client starts first, so a target that greets its clients is
        // heard before the client's side is even read.
        run(to_client_);
        run(to_target_);
    }

  private:
    // Goes on with `direction` once its wait or its turn ends; holds the
    // relay until then.
    template <class Direction>
    auto resume(Direction& direction) {
        return [relay = shared_from_this(), &direction](const asio::error_code& ec) {
            if (ec && !relay->failure_ && !relay->thrown_)
                relay->fail(qorinlib::Error::from(ec));
            else
                relay->run(direction);
        };
    }

    template <class Direction>
    void run(Direction& direction) noexcept {
        try {
            if (failure_ || thrown_) {
                // Abandoned where it stood by the other direction's failure.
                end_one();
                return;
            }
            auto pause = direction.advance();
            if (!pause) {
                fail(std::move(pause).error());
                return;
            }
            using Kind = DirectionPause::Kind;
            switch (pause->kind) {
                case Kind::Source:
                    client_.release_idle_buffers();
                    direction.source().socket().wait(pause->what, resume(direction));
                    return;
                case Kind::Destination:
                    direction.destination().socket().wait(pause->what, resume(direction));
                    return;
                case Kind::Turn:
                    asio::post(client_.socket().get_executor(),
                               [resume = resume(direction)] { resume(asio::error_code()); });
                    return;
                case Kind::Ended:
                    end_one();
                    return;
            }
        } catch (...) {
            if (!failure_ && !thrown_)
                thrown_ = std::current_exception();
            abandon_both();
            end_one();
        }
    }

    // The first failure ends its direction and abandons the other at once,
    // not when it next waits: it may run several steps without waiting, and
    // must not flush or shut down a destination after it.
    void fail(qorinlib::Error error) {
        if (!failure_ && !thrown_)
            failure_ = std::move(error);
        abandon_both();
        end_one();
    }

    void abandon_both() {
        client_.abandon();
        target_.abandon();
        client_.socket().cancel();
        target_.socket().cancel();
    }

    void end_one() {
        if (++ended_ < 2) {
            // Both sockets close once the other direction ends: its half-close
            // is the close's own.
            client_.close_follows_end();
            target_.close_follows_end();
            return;
        }
        client_.socket().close();
        target_.socket().close();
        if (thrown_) {
            report_task_failure(thrown_);
        } else if (failure_) {
            try {
                QLOG_ERROR("{}", failure_->display());
            } catch (...) {
                report_task_failure(std::current_exception());
            }
        }
    }

    ClientStream client_;
    TargetStream target_;
    RelayDirection<TargetStream, ClientStream> to_client_{target_, client_};
    RelayDirection<ClientStream, TargetStream> to_target_{client_, target_};
    std::optional<qorinlib::Error> failure_;
    std::exception_ptr thrown_;
    int ended_ = 0;
};

}  // namespace

void start_relay(ClientStream client, TargetStream target) {
    auto relay = std::make_shared<Relay>(std::move(client), std::move(target));
    relay->start();
}

}  // namespace qorin::relay
