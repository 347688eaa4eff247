// Round-trip times of small requests, kept whole so that percentiles are
// exact rather than bucketed.
#pragma once

#include <cstdint>
#include <vector>

namespace qorin::bench {

class LatencyRecord {
  public:
    void add(std::uint64_t nanoseconds) {
        samples_.push_back(nanoseconds);
        sorted_ = false;
    }
    void clear() { samples_.clear(); }
    std::size_t count() const { return samples_.size(); }
    // The smallest sample that at least `fraction` of all samples do not
    // exceed, in microseconds; 0 without samples.
    double percentile_us(double fraction);

  private:
    std::vector<std::uint64_t> samples_;
    bool sorted_ = false;
};

}  // namespace qorin::bench
