// Polling for a condition that another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

namespace qorin_test {

// Polls `condition` until it holds or `limit` passes; generous by default
// because the machine may be loaded.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace qorin_test
