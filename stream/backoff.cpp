/*
 * Keeps a nominal delay that next() hands out shortened by up to 20% at random and then doubles,
 * capped at the last delay; reset() returns to the first.
 */
#include "stream/backoff.h"

#include <algorithm>

namespace obsforge::stream {

// The clamps keep the first delay at least 1 ms and the last at least the first.
Backoff::Backoff(double firstSeconds, double lastSeconds, uint64_t seed)
    : first_(std::max(firstSeconds, 0.001)),
      last_(std::max(lastSeconds, first_)),
      nominal_(first_),
      random_(seed != 0 ? seed
                        : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())) {}

// With first 1 s, this returns 800–1000 ms, then the nominal becomes 2 s.
std::chrono::milliseconds Backoff::next() {
    const double fraction = std::uniform_real_distribution<double>(0, 0.2)(random_);
    const double seconds = nominal_ * (1 - fraction);
    nominal_ = std::min(nominal_ * 2, last_);
    return std::chrono::milliseconds(std::max<int64_t>(1, int64_t(seconds * 1000)));
}

}  // namespace obsforge::stream
