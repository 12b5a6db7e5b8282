// The rule that decides which earlier ephemeris a file set also holds: the one
// in force at its start for each satellite it observes.
#include "engine/ephemeris_in_force.h"

#include <gtest/gtest.h>

#include "receiver/ephem1b.h"
#include "rinex/header_records.h"
#include "tools/log_encoders.h"

namespace obsforge {
namespace {

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kStartMs = int64_t(2200) * 604800000 + 8 * kHourMs;  // a file set's start

std::array<std::bitset<256>, 3> observing(int constellation, int satellite) {
    std::array<std::bitset<256>, 3> observed;
    observed[size_t(constellation)].set(size_t(satellite));
    return observed;
}

// A sighting received `receivedBeforeMs` before the start, referring to `referenceFromStart`
// seconds after it.
EphemerisSighting sighting(int constellation, int satellite, int64_t receivedBeforeMs,
                           double referenceFromStart) {
    return {constellation, satellite, kStartMs - receivedBeforeMs,
            double(kStartMs) * 0.001 + referenceFromStart};
}

// Which of a satellite's ephemerides is in force, by system and by the history's shape.
TEST(EphemerisInForce, TheLatestReceivedBeforeTheStartWhileStillValid) {
    const struct {
        const char* name;
        std::vector<EphemerisSighting> history;
        size_t loggedBefore;               // messages logged before the set's first epoch
        int64_t expectedReceivedBeforeMs;  // -1: none in force
    } cases[] = {
        {"the later of two",
         {sighting(kGpsIndex, 5, 2 * kHourMs, -3600), sighting(kGpsIndex, 5, kHourMs, 3600)},
         2,
         kHourMs},
        {"one received at the start is the set's own",
         {sighting(kGpsIndex, 5, kHourMs, 0), sighting(kGpsIndex, 5, 0, 2 * 3600)},
         2,
         kHourMs},
        {"one logged after the set's first epoch is not in force at its start",
         {sighting(kGpsIndex, 5, 2 * kHourMs, -3600), sighting(kGpsIndex, 5, kHourMs, 3600)},
         1,
         2 * kHourMs},
        {"GPS: two hours from toe still serves",
         {sighting(kGpsIndex, 5, 5 * kHourMs, -7200)},
         1,
         5 * kHourMs},
        {"GPS: a second past two hours does not",
         {sighting(kGpsIndex, 5, 5 * kHourMs, -7201)},
         1,
         -1},
        {"GPS: the latest expired, an older one is not taken instead",
         {sighting(kGpsIndex, 5, 3 * kHourMs, -3600), sighting(kGpsIndex, 5, kHourMs, -3 * 3600)},
         2,
         -1},
        {"Galileo: four hours from toe",
         {sighting(kGalileoIndex, 5, 5 * kHourMs, -4 * 3600)},
         1,
         5 * kHourMs},
        {"Galileo: past four hours",
         {sighting(kGalileoIndex, 5, 5 * kHourMs, -4 * 3600 - 1)},
         1,
         -1},
        {"GLONASS: thirty minutes from tb",
         {sighting(kGlonassIndex, 5, kHourMs, -1800)},
         1,
         kHourMs},
        {"GLONASS: past thirty minutes", {sighting(kGlonassIndex, 5, kHourMs, -1801)}, 1, -1},
        {"another satellite's or system's does not count",
         {sighting(kGalileoIndex, 6, kHourMs, 0), sighting(kGpsIndex, 5, kHourMs, 0)},
         2,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EphemerisHistory history;
        for (const EphemerisSighting& s : c.history) history.note(s);
        // Satellite 5 of the first sighting's system is the one observed.
        const int system = c.history.front().constellation;
        const std::vector<EphemerisKey> found =
            history.inForceAt(kStartMs, c.loggedBefore, observing(system, 5));
        if (c.expectedReceivedBeforeMs < 0) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], (EphemerisKey{system, 5, kStartMs - c.expectedReceivedBeforeMs}));
        }
    }
}

// One per observed satellite of every system; unobserved satellites get none.
TEST(EphemerisInForce, OnePerObservedSatellite) {
    EphemerisHistory history;
    for (int satellite : {3, 7, 9}) {
        history.note(sighting(kGpsIndex, satellite, 2 * kHourMs, -3600));
        history.note(sighting(kGpsIndex, satellite, kHourMs, 3600));
    }
    history.note(sighting(kGlonassIndex, 7, 600 * 1000, 0));
    std::array<std::bitset<256>, 3> observed;
    observed[kGpsIndex].set(3).set(9);
    observed[kGlonassIndex].set(7);
    EXPECT_EQ(history.inForceAt(kStartMs, history.size(), observed),
              (std::vector<EphemerisKey>{{kGpsIndex, 3, kStartMs - kHourMs},
                                         {kGpsIndex, 9, kStartMs - kHourMs},
                                         {kGlonassIndex, 7, kStartMs - 600 * 1000}}));
}

// Reference times from real messages, across the end of a week (GPS, Galileo)
// and of a Moscow day (GLONASS tb).
TEST(EphemerisInForce, ReferenceTimesAreTakenNearTheirReception) {
    const int week = 2200;
    const auto decoded = [](const std::vector<uint8_t>& frame) {
        CVelaEPHEM1B ephemeris;
        EXPECT_TRUE(ephemeris.SetMessage(frame.data(), frame.size()));
        return ephemeris;
    };
    MessageHeader header;
    header.version = 1;
    header.week = week;
    header.timeOfWeekMs = (604800 - 1800) * 1000u;  // half an hour before the week ends

    GpsEphemerisParams gps;
    gps.prn = 4;
    gps.week = week;
    gps.toe = 3600;  // next week's first hour
    gps.toc = 3600;
    gps.sqrtA = 5153.7;
    EXPECT_DOUBLE_EQ(ephemerisReferenceSeconds(decoded(encodeGpsEphemeris(header, gps)), 18),
                     (week + 1) * 604800.0 + 3600);

    GalileoEphemerisParams galileo;
    galileo.prn = 4;
    galileo.galileoWeek = week - 1024;
    galileo.toe = 604800 - 3600;  // this week's last hour
    galileo.toc = galileo.toe;
    galileo.sqrtA = 5440.6;
    EXPECT_DOUBLE_EQ(
        ephemerisReferenceSeconds(decoded(encodeGalileoEphemeris(header, galileo)), 18),
        week * 604800.0 + 604800 - 3600);

    // Received 00:10 GPS time on a Monday = 03:09:42 Moscow time; tb 03:15 Moscow
    // is 00:15:18 GPS time. Received 20:50 GPS = 23:49:42 Moscow, tb 00:15 the
    // next Moscow day is 21:15:18 GPS time.
    GlonassEphemerisParams glonass;
    glonass.slot = 4;
    glonass.leapSeconds = 18;
    glonass.tbIndex = (3 * 3600 + 900) / 900;
    header.timeOfWeekMs = (86400 + 600) * 1000u;
    EXPECT_DOUBLE_EQ(
        ephemerisReferenceSeconds(decoded(encodeGlonassEphemeris(header, glonass)), 18),
        week * 604800.0 + 86400 + 900 + 18);
    glonass.tbIndex = 1;
    header.timeOfWeekMs = (86400 + 20 * 3600 + 3000) * 1000u;
    EXPECT_DOUBLE_EQ(
        ephemerisReferenceSeconds(decoded(encodeGlonassEphemeris(header, glonass)), 18),
        week * 604800.0 + 86400 + 21 * 3600 + 900 + 18);
}

}  // namespace
}  // namespace obsforge
