#include "relay/relay.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "relay/relay_direction.hpp"

namespace qorin::relay {

using qorinlib::Result;

namespace {

// The first direction to fail cancels the other where it stands.
struct FirstFailureAbandonsTheOther {
    asio::cancellation_type_t operator()(const std::exception_ptr& thrown,
                                         const Result<void>& outcome) const {
        return thrown || !outcome ? asio::cancellation_type::all : asio::cancellation_type::none;
    }
};

}  // namespace

asio::awaitable<Result<void>> relay(ClientStream& client, TargetStream& target) {
    auto executor = co_await asio::this_coro::executor;
    // Target-to-client starts first, so a target that greets its clients is
    // heard before the client's side is even read.
    auto [order, to_client_thrown, to_client, to_target_thrown, to_target] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, copy_direction(target, client), asio::experimental::deferred),
            asio::co_spawn(executor, copy_direction(client, target), asio::experimental::deferred))
            .async_wait(FirstFailureAbandonsTheOther{}, asio::use_awaitable);

    // Only the direction that finished first can have failed on its own; a
    // failure of the other is the cancellation it received.
    const bool to_client_first = order[0] == 0;
    const std::exception_ptr& first_thrown = to_client_first ? to_client_thrown : to_target_thrown;
    Result<void>& first = to_client_first ? to_client : to_target;
    if (first_thrown)
        std::rethrow_exception(first_thrown);
    if (!first)
        co_return first;
    const std::exception_ptr& second_thrown = to_client_first ? to_target_thrown : to_client_thrown;
    if (second_thrown)
        std::rethrow_exception(second_thrown);
    co_return to_client_first ? to_target : to_client;
}

}  // namespace qorin::relay
