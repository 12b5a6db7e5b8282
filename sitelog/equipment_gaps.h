#pragma once

#include "sitelog/site_log.h"

namespace obsforge {

// Site logs often close an entry a minute before the next one opens ("removed
// 23:59Z, installed 00:00Z"): the equipment did not leave the station for that
// minute. Each entry removed at most this long before the next installation of
// its section is taken to stay until that installation.
inline constexpr UtcSeconds kContinuousGapSeconds = 60;
void closeMinuteGaps(SiteLog& log);

}  // namespace obsforge
