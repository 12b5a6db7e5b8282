#pragma once

// How long a stream's connection may stay silent before it counts as failed:
// never less than the operator's floor, and never less than a few of the
// stream's own epoch intervals, so a stream that sends an epoch a minute is
// not dropped between its epochs.

#include <cstdint>
#include <deque>
#include <optional>

namespace obsforge::recorder {

// Silence of this many epoch intervals counts as failure.
inline constexpr double kIntervalsOfSilence = 4;

// The spacing of a stream's epochs: the median of its last few steps forward,
// so an outage or a lone late epoch does not change it, a new rate soon does.
class EpochSpacing {
  public:
    // Each epoch as it comes (repeats and steps back are no steps).
    void observe(int64_t epochMilliseconds);
    std::optional<int64_t> intervalMilliseconds() const;

  private:
    static constexpr size_t kSteps = 7;
    std::optional<int64_t> last_;
    std::deque<int64_t> steps_;
};

// The silence limit for a floor and, once known, the stream's interval.
double silenceSeconds(double floorSeconds, std::optional<int64_t> intervalMilliseconds);

}  // namespace obsforge::recorder
