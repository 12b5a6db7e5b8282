#include "recorder/period_clock.h"

namespace obsforge::recorder {

int64_t mappedStreamMilliseconds(const StreamClockMark& mark, int64_t wallNowMilliseconds) {
    // A wall clock that seems to go back (it cannot, being monotonic, but a
    // mark from a resumed run may be set later than `now`) adds nothing.
    const int64_t elapsed = wallNowMilliseconds - mark.wallMilliseconds;
    return mark.epochMilliseconds + (elapsed > 0 ? elapsed : 0);
}

bool periodIsDue(int64_t periodStartSeconds, uint32_t periodSeconds, uint32_t latencySeconds,
                 const std::optional<StreamClockMark>& mark, int64_t wallNowMilliseconds) {
    if (!mark) return false;
    const int64_t dueMilliseconds =
        (periodStartSeconds + int64_t(periodSeconds) + int64_t(latencySeconds)) * 1000;
    // The mapped time is never behind the mark's epoch, so it covers both rules.
    return mappedStreamMilliseconds(*mark, wallNowMilliseconds) >= dueMilliseconds;
}

std::optional<StreamClockMark> updatedMark(const std::optional<StreamClockMark>& mark,
                                           std::optional<int64_t> epochMilliseconds,
                                           int64_t wallNowMilliseconds) {
    if (!epochMilliseconds) return mark;
    if (mark && mark->epochMilliseconds == *epochMilliseconds) return mark;
    return StreamClockMark{*epochMilliseconds, wallNowMilliseconds};
}

}  // namespace obsforge::recorder
