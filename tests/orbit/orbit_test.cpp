#include "orbit/orbit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "receiver/framing.h"
#include "receiver/gps_time.h"
#include "tools/log_generator.h"
#include "tools/orbit_model.h"

namespace obsforge {
namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kDeg = kPi / 180.0;

TEST(OrbitGeometry, GeodeticRoundTripAndLookAngles) {
    for (const Geodetic g :
         {Geodetic{47.3769 * kDeg, 8.5417 * kDeg, 480.0},
          Geodetic{-33.9 * kDeg, -70.6 * kDeg, 2500.0}, Geodetic{89.9 * kDeg, 0.0, 10.0}}) {
        const Geodetic back = toGeodetic(toEcef(g));
        EXPECT_NEAR(back.latitude, g.latitude, 1e-11);
        EXPECT_NEAR(back.longitude, g.longitude, 1e-11);
        EXPECT_NEAR(back.height, g.height, 1e-5);
    }
    // Equator, zero meridian: the receiver sits on the x axis.
    const Geodetic origin{0, 0, 0};
    const Ecef receiver = toEcef(origin);
    EXPECT_NEAR(receiver.x, 6378137.0, 1e-6);
    const LookAngles zenith = lookAngles(origin, receiver, {2.6e7, 0, 0});
    EXPECT_NEAR(zenith.elevation, kPi / 2, 1e-12);
    const LookAngles north = lookAngles(origin, receiver, {receiver.x, 0, 1e6});
    EXPECT_NEAR(north.elevation, 0, 1e-12);
    EXPECT_NEAR(north.azimuth, 0, 1e-12);
    const LookAngles east = lookAngles(origin, receiver, {receiver.x + 1e6, 1e6, 0});
    EXPECT_NEAR(east.elevation, 45 * kDeg, 1e-12);
    EXPECT_NEAR(east.azimuth, 90 * kDeg, 1e-12);
}

// Worked by hand from the user algorithm of the GPS interface document.
TEST(OrbitKepler, CircularOrbitAndRelativisticTerm) {
    KeplerEphemeris k;
    k.sqrtA = 5153.7;
    k.toe = 2200 * 604800.0 + 7200.0;  // toe 7200 s of its week
    k.toc = k.toe;
    k.omega0 = 1.0;
    const double a = k.sqrtA * k.sqrtA;
    const double n = std::sqrt(kGpsGravity / (a * a * a));
    const double tk = 1000.0;
    const SatelliteState s = keplerState(k, k.toe + tk);
    // Equatorial circle: angle n tk along the orbit, node turned by the Earth.
    const double node = 1.0 - kGpsEarthRotation * (tk + 7200.0);
    EXPECT_NEAR(s.position.x, a * std::cos(n * tk + node), 1e-6);
    EXPECT_NEAR(s.position.y, a * std::sin(n * tk + node), 1e-6);
    EXPECT_NEAR(s.position.z, 0, 1e-6);
    EXPECT_NEAR(s.clock, 0, 1e-18);

    // e = 0.01 at E = 90 degrees: F e sqrtA with F = -4.442807633e-10 s/m^(1/2).
    k.e = 0.01;
    k.m0 = kPi / 2 - k.e;  // Kepler's equation M = E - e sin E at E = pi/2
    k.af0 = 1e-4;
    k.af1 = 1e-11;
    const SatelliteState e = keplerState(k, k.toe);
    EXPECT_NEAR(std::hypot(e.position.x, e.position.y), a, 1e-6);  // r = a (1 - e cos E)
    EXPECT_NEAR(e.clock, 1e-4 - 4.442807633e-10 * 0.01 * 5153.7, 1e-15);
    EXPECT_NEAR(keplerState(k, k.toe + 100).clock - keplerState(k, k.toe).clock, 1e-9,
                5e-12);  // the relativistic term moves a little too
}

TEST(OrbitGlonass, ReferenceTimeAndIntegrationBackAndForth) {
    // tb 11700 s Moscow = 03:15 Moscow = 00:15 UTC; GPS ahead by 18 s.
    const double day = 2200 * 604800.0 + 86400.0;
    EXPECT_DOUBLE_EQ(glonassReferenceTime(11700, day + 600, 18), day + 900 + 18);
    // tb 85500 (23:45 Moscow) read just after midnight GPS belongs to the same day's 20:45 UTC.
    EXPECT_DOUBLE_EQ(glonassReferenceTime(900, day + 100, 18), day - 10800 + 900 + 18);
    GlonassNavRecord r;
    r.x = 7003008.789, r.y = -12206626.953, r.z = 21280765.625;
    r.vx = 783.86, r.vy = 2804.53, r.vz = 1352.85;
    r.ax = r.ay = 1.7e-6, r.az = -2.8e-6;
    r.tauN = 1e-5, r.gammaN = 1e-12;
    GlonassOrbit orbit(r, 1000.0);
    const SatelliteState later = orbit.state(1900.0);
    const double radius =
        std::sqrt(later.position.x * later.position.x + later.position.y * later.position.y +
                  later.position.z * later.position.z);
    EXPECT_NEAR(radius, 25.5e6, 0.2e6);
    // A second orbit asked on the way there continues from its kept state.
    GlonassOrbit stepwise(r, 1000.0);
    (void)stepwise.state(1450.0);
    const SatelliteState again = stepwise.state(1900.0);
    EXPECT_NEAR(again.position.x, later.position.x, 1e-3);
    EXPECT_NEAR(again.position.z, later.position.z, 1e-3);
    // And back to tb.
    EXPECT_NEAR(orbit.state(1000.0).position.x, r.x, 1e-9);
    EXPECT_NEAR(later.clock, -1e-5 + 1e-12 * 900, 1e-18);
}

// The worked example of the GLONASS interface control document (edition 5.1):
// the state at tb = 11700 s with the broadcast luni-solar acceleration, carried
// to 12300 s. The published position is given here to the metre; the
// integration must land within a metre of it.
TEST(OrbitGlonass, InterfaceDocumentExample) {
    GlonassNavRecord r;
    r.x = 7003008.789, r.y = -12206626.953, r.z = 21280765.625;
    r.vx = 783.5417, r.vy = 2804.2530, r.vz = 1352.5150;
    r.ax = 0, r.ay = 1.7e-6, r.az = -5.41e-6;
    GlonassOrbit orbit(r, 11700.0);
    const SatelliteState s = orbit.state(12300.0);
    EXPECT_NEAR(s.position.x, 7523175.0, 1.0);
    EXPECT_NEAR(s.position.y, -10506962.0, 1.0);
    EXPECT_NEAR(s.position.z, 21999239.0, 1.0);
}

// The generator's own orbits, rebuilt from every ephemeris the log carries.
TEST(OrbitAgainstGenerator, PositionsAgreeOverEachRecordsValidity) {
    Scenario scenario;
    scenario.durationSeconds = 3600;
    scenario.intervalSeconds = 30;
    const GeneratedLog log = generateLog(scenario);
    auto input = LogInput::fromMemory(log.bytes.data(), log.bytes.size());
    std::vector<uint8_t> buffer(kMessageBufferSize);
    ReceiverIdentity identity;
    CVelaEPHEM1B message;
    std::map<char, int> checked;
    std::map<char, double> worst;
    for (;;) {
        const int n = ReadNextMessage(*input, buffer.data(), int(buffer.size()), identity);
        if (n == 0) break;
        if (n < 0 || !frameHasTag(buffer.data(), size_t(n), CVelaEPHEM1B::kTag)) continue;
        ASSERT_TRUE(message.SetMessage(buffer.data(), size_t(n)));
        EphemerisStore store;
        store.add(message, scenario.leapSeconds, kReferenceWeekJune2022);
        const double sent = message.GetWeek() * 604800.0 + message.GetTimeOfWeekMs() * 0.001;
        char system = 'G';
        if (message.ephemerisType == kEphemerisGps || message.ephemerisType == kEphemerisGalileo) {
            BroadcastOrbit orbit;
            double toe;
            if (message.ephemerisType == kEphemerisGps) {
                GpsNavRecord record;
                message.MakeGpsNavRecord(record, kReferenceWeekJune2022);
                orbit = keplerOrbit(record, kGpsMu);
                toe = record.toe;
            } else {
                system = 'E';
                orbit = keplerOrbit(message.galileoRecord, kGalileoMu);
                toe = message.galileoRecord.toe;
            }
            const double toeAbs = message.GetWeek() * 604800.0 + toe;
            for (double dt = -7200; dt <= 7200; dt += 600) {
                const Vec3 expected = broadcastPosition(orbit, dt);
                const auto got =
                    store.state(system == 'G' ? EphemerisStore::kGps : EphemerisStore::kGalileo,
                                message.satNumber, toeAbs + dt);
                ASSERT_TRUE(got.has_value());
                const double miss =
                    std::hypot(got->position.x - expected.x, got->position.y - expected.y,
                               got->position.z - expected.z);
                worst[system] = std::max(worst[system], miss);
            }
        } else if (message.ephemerisType == kEphemerisGlonass) {
            system = 'R';
            const GlonassNavRecord& r = message.glonassRecord;
            GlonassEphemerisParams p;
            p.x = r.x, p.y = r.y, p.z = r.z, p.vx = r.vx, p.vy = r.vy, p.vz = r.vz;
            p.ax = r.ax, p.ay = r.ay, p.az = r.az;
            GlonassEphemerisOrbit generator(p);
            const double tb = glonassReferenceTime(r.tb, sent, scenario.leapSeconds);
            for (double dt = -900; dt <= 900; dt += 60) {
                const Vec3 expected = generator.position(dt);
                const auto got = store.state(EphemerisStore::kGlonass, message.satNumber, tb + dt);
                ASSERT_TRUE(got.has_value());
                const double miss =
                    std::hypot(got->position.x - expected.x, got->position.y - expected.y,
                               got->position.z - expected.z);
                worst[system] = std::max(worst[system], miss);
            }
        } else {
            continue;
        }
        ++checked[system];
    }
    EXPECT_GT(checked['G'], 5);
    EXPECT_GT(checked['R'], 5);
    EXPECT_GT(checked['E'], 5);
    EXPECT_LT(worst['G'], 1.0);
    EXPECT_LT(worst['E'], 1.0);
    EXPECT_LT(worst['R'], 5.0);
}

}  // namespace
}  // namespace obsforge
