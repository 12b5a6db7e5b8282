#pragma once

// Satellite geometry from broadcast ephemerides: GPS and Galileo Keplerian
// orbits with their harmonic corrections, GLONASS state vectors integrated
// through the equations of motion, and the receiver's view (elevation and
// azimuth). Times are continuous GPS seconds: week x 604800 + seconds of week.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "receiver/ephem1b.h"
#include "receiver/meas1b.h"  // kSpeedOfLight

namespace obsforge {

inline constexpr double kGpsEarthRotation = 7.2921151467e-5;  // rad/s, GPS and Galileo
inline constexpr double kGpsGravity = 3.986005e14;            // m^3/s^2
inline constexpr double kGalileoGravity = 3.986004418e14;
inline constexpr double kPz90Gravity = 3.9860044e14;
inline constexpr double kPz90EarthRotation = 7.292115e-5;
inline constexpr double kPz90Radius = 6378136.0;
inline constexpr double kPz90J2 = 1.0826257e-3;

struct Ecef {
    double x = 0, y = 0, z = 0;
};
inline Ecef operator-(const Ecef& a, const Ecef& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double distance(const Ecef& a, const Ecef& b);

// WGS 84 latitude and longitude in radians, height in metres.
struct Geodetic {
    double latitude = 0, longitude = 0, height = 0;
};
Ecef toEcef(const Geodetic& position);
Geodetic toGeodetic(const Ecef& position);

// Local east, north and up components of `offset` seen from `origin`.
std::array<double, 3> eastNorthUp(const Geodetic& origin, const Ecef& offset);

struct LookAngles {
    double elevation = 0;  // radians above the horizon
    double azimuth = 0;    // radians from north through east, 0..2 pi
};
LookAngles lookAngles(const Geodetic& receiver, const Ecef& receiverEcef, const Ecef& satellite);

// Position (Earth-fixed, at the time asked) and clock offset (seconds, with
// the relativistic term where the system defines one).
struct SatelliteState {
    Ecef position;
    double clock = 0;
};

// GPS LNAV or Galileo I/NAV elements with the reference times made continuous.
struct KeplerEphemeris {
    double gravity = kGpsGravity;
    double toe = 0, toc = 0;  // continuous GPS seconds
    double sqrtA = 0, e = 0, m0 = 0, deltaN = 0;
    double omega0 = 0, i0 = 0, omega = 0, omegaDot = 0, idot = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    double af0 = 0, af1 = 0, af2 = 0;
};
// `transmitTime` (continuous seconds) places toe and toc in the right week.
KeplerEphemeris keplerEphemeris(const GpsNavRecord& record, double transmitTime);
KeplerEphemeris keplerEphemeris(const GalileoNavRecord& record, double transmitTime);
SatelliteState keplerState(const KeplerEphemeris& ephemeris, double t);

// One GLONASS ephemeris: the state at tb carried to any time within its
// validity by fourth-order Runge-Kutta integration in PZ-90. The last state
// reached is kept, so positions asked for in time order cost a step or two.
class GlonassOrbit {
  public:
    // `tb` in continuous GPS seconds.
    GlonassOrbit(const GlonassNavRecord& record, double tb);
    double tb() const { return tb_; }
    SatelliteState state(double t);

  private:
    using Vector = std::array<double, 6>;
    Vector integrate(Vector state, double from, double to) const;
    double tb_;
    Vector start_{};
    std::array<double, 3> lunisolar_{};
    double tauN_ = 0, gammaN_ = 0;
    double cachedTime_;
    Vector cached_{};
};

// GLONASS tb (Moscow seconds of day) as continuous GPS seconds: the day is the
// one that puts tb nearest to `messageTime`, the receiver's time of the message.
double glonassReferenceTime(int tb, double messageTime, int leapSeconds);

// The broadcast ephemerides of one log, several sets per satellite; each
// position comes from the set nearest in time within its validity.
class EphemerisStore {
  public:
    enum System : uint8_t { kGps = 0, kGlonass = 1, kGalileo = 2 };
    static constexpr int kMaxSatellite = 64;

    // `leapSeconds` places GLONASS times; `referenceWeek` widens GPS weeks.
    void add(const CVelaEPHEM1B& message, int leapSeconds, int referenceWeek);
    bool has(System system, int satellite) const;
    std::optional<SatelliteState> state(System system, int satellite, double t);
    // GLONASS frequency channel of a slot from its ephemeris, if one was seen.
    std::optional<int> glonassChannel(int slot) const;
    size_t sets() const;

  private:
    struct Entry {
        double reference = 0;  // toe or tb
        int issue = 0;         // IODE / IODnav / tb index
        std::optional<KeplerEphemeris> kepler;
        std::optional<GlonassOrbit> glonass;
    };
    std::vector<Entry>& entries(System system, int satellite) {
        return table_[size_t(system) * kMaxSatellite + size_t(satellite)];
    }
    std::array<std::vector<Entry>, 3 * kMaxSatellite> table_;
    std::array<int, kMaxSatellite> glonassChannels_{};
    std::array<bool, kMaxSatellite> glonassChannelKnown_{};
};

}  // namespace obsforge
