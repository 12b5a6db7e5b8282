#pragma once

// When a held period of a recording is finished: by the data's own time, or,
// while the stream is silent, by the wall clock mapped onto the stream's clock.

#include <cstdint>
#include <optional>

namespace obsforge::recorder {

// Where the stream's clock stood on the wall clock: the latest epoch received
// and the (monotonic) wall time at which it came.
struct StreamClockMark {
    int64_t epochMilliseconds = 0;  // GPS milliseconds of the epoch
    int64_t wallMilliseconds = 0;   // steady clock when it was received
};

// The stream's time now, as the wall clock carries it on from the mark: the
// epoch of the mark plus the wall time gone by since. A stream replayed faster
// than real time keeps moving the mark, so this never runs ahead of its data.
int64_t mappedStreamMilliseconds(const StreamClockMark& mark, int64_t wallNowMilliseconds);

// True when the period [start, start + length) may be converted: an epoch at
// least `latencySeconds` past its end has arrived, or the stream's clock as the
// wall clock carries it (see above) has passed that point. Without a mark (no
// epoch seen) a period is never due by time.
bool periodIsDue(int64_t periodStartSeconds, uint32_t periodSeconds, uint32_t latencySeconds,
                 const std::optional<StreamClockMark>& mark, int64_t wallNowMilliseconds);

// The mark after `epochMilliseconds` was seen as the latest epoch at
// `wallNowMilliseconds`: it moves when the epoch changed (also backwards: a
// receiver restarted with time going back starts a new mapping).
std::optional<StreamClockMark> updatedMark(const std::optional<StreamClockMark>& mark,
                                           std::optional<int64_t> epochMilliseconds,
                                           int64_t wallNowMilliseconds);

}  // namespace obsforge::recorder
