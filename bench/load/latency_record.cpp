/*
 * Answers percentile queries by nearest rank, sorting the kept samples in place on the first query
 * after an add.
 */
#include "latency_record.hpp"

#include <algorithm>
#include <cmath>

namespace qorin::bench {

double LatencyRecord::percentile_us(double fraction) {
    if (samples_.empty()) {
        return 0;
    }
    if (!sorted_) {
        std::sort(samples_.begin(), samples_.end());
        sorted_ = true;
    }
    // Five samples at 0.5 give rank 3, hence index 2.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples_.size())));
    const std::size_t index = std::min(samples_.size() - 1, rank == 0 ? 0 : rank - 1);
    return static_cast<double>(samples_[index]) / 1000.0;
}

}  // namespace qorin::bench
