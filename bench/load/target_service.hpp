// The plain-TCP service that the terminator under test relays to. It runs in
// the load generator's own loop, so load and target share the load's core and
// the terminator's core does nothing but terminate.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "poller.hpp"

namespace qorin::bench {

enum class TargetBehaviour {
    Echo,    // sends back every byte it receives
    Source,  // sends without pause and discards what it receives
    Sink,    // discards what it receives and sends nothing
    // Each connection's first byte chooses: 'D' makes it a Source, anything
    // else an Echo (that byte included).
    ChosenByFirstByte,
};

struct TargetCounters {
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t accepted = 0;
    std::uint64_t open = 0;
};

class TargetService : public Pollable {
  public:
    TargetService(Poller& poller, const char* ip, std::uint16_t port, TargetBehaviour behaviour);
    ~TargetService() override;

    void on_ready(std::uint32_t events) override;
    const TargetCounters& counters() const { return counters_; }

  private:
    class Connection;

    Poller& poller_;
    UniqueFd listener_;
    TargetBehaviour behaviour_;
    TargetCounters counters_;
    std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
    // Filler for Source connections; its contents do not matter to TLS.
    std::vector<char> outgoing_;
};

}  // namespace qorin::bench
