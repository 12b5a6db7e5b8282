#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>

#include "receiver/gps_time.h"

namespace obsforge {

// The ephemerides already written to a file. Receivers log a broadcast ephemeris
// again and again, and a log joined with itself repeats all of them: one with the
// same satellite, reference time and issue of data is written once, the first time.
class EphemerisSeenSet {
  public:
    // True the first time an ephemeris is offered, false for a repeat. GLONASS has
    // no issue of data: its reference time tb tells its ephemerides apart.
    bool firstTime(char system, int satellite, const CalendarTime& reference, int issueOfData) {
        const int64_t minutes =
            ((((int64_t(reference.year) * 13 + reference.month) * 32 + reference.day) * 24 +
              reference.hour) *
                 60 +
             reference.minute);
        const int64_t milliseconds = minutes * 60000 + std::llround(reference.second * 1000.0);
        return seen_.emplace(system, satellite, milliseconds, issueOfData).second;
    }

  private:
    std::set<std::tuple<char, int, int64_t, int>> seen_;
};

}  // namespace obsforge
