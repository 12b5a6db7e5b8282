#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace obsforge::stream {

// The delays between reconnects: the first, doubled after every failure up to
// the last, each shortened by up to a fifth at random so that many recorders of
// one server do not come back in step; back to the first after data.
class Backoff {
  public:
    Backoff(double firstSeconds, double lastSeconds, uint64_t seed);
    // The delay before the next attempt; the one after it is twice as long.
    std::chrono::milliseconds next();
    void reset() { nominal_ = first_; }

  private:
    double first_;
    double last_;
    double nominal_;
    std::mt19937_64 random_;
};

}  // namespace obsforge::stream
