#pragma once

// Geometry and signal-path models of the log generator: broadcast orbits of
// GPS and Galileo, the GLONASS ephemeris integration, the broadcast ionosphere
// and a standard troposphere. They are the textbook single-point algorithms, so
// a standard solver fed with the generated logs meets the same numbers.

#include <array>
#include <vector>

#include "tools/log_encoders.h"

namespace obsforge {

inline constexpr double kLoggenLightSpeed = 299792458.0;
inline constexpr double kEarthRotation = 7.2921151467e-5;  // rad/s (GPS, Galileo)
inline constexpr double kGpsMu = 3.986005e14;
inline constexpr double kGalileoMu = 3.986004418e14;
inline constexpr double kGlonassMu = 3.9860044e14;
inline constexpr double kGlonassEarthRotation = 7.292115e-5;
inline constexpr double kGlonassEarthRadius = 6378136.0;
inline constexpr double kGlonassJ2 = 1.0826257e-3;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double norm(const Vec3& v);

// WGS 84 geodetic (radians, metres) to Earth-fixed coordinates and back.
Vec3 receiverGeodeticToEcef(double latitude, double longitude, double height);
void ecefToGeodetic(const Vec3& p, double* latitude, double* longitude, double* height);
// Elevation and azimuth (radians) of `target` seen from a receiver.
void elevationAzimuth(double latitude, double longitude, const Vec3& receiver, const Vec3& target,
                      double* elevation, double* azimuth);

// Keplerian broadcast elements shared by GPS LNAV and Galileo I/NAV.
struct BroadcastOrbit {
    double mu = kGpsMu;
    double toe = 0;  // seconds of week
    double sqrtA = 0, e = 0, m0 = 0, deltaN = 0;
    double omega0 = 0, i0 = 0, omega = 0, omegaDot = 0, idot = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
};
// The Keplerian elements of any ephemeris that names them alike: the generator's
// parameters and the decoded navigation records.
template <typename Elements>
BroadcastOrbit keplerOrbit(const Elements& p, double mu) {
    BroadcastOrbit o;
    o.mu = mu;
    o.toe = p.toe;
    o.sqrtA = p.sqrtA, o.e = p.e, o.m0 = p.m0, o.deltaN = p.deltaN;
    o.omega0 = p.omega0, o.i0 = p.i0, o.omega = p.omega, o.omegaDot = p.omegaDot, o.idot = p.idot;
    o.cuc = p.cuc, o.cus = p.cus, o.crc = p.crc, o.crs = p.crs, o.cic = p.cic, o.cis = p.cis;
    return o;
}
BroadcastOrbit orbitOf(const GpsEphemerisParams& p);
BroadcastOrbit orbitOf(const GalileoEphemerisParams& p);

// Earth-fixed position at tk seconds from toe; `eccentricAnomaly` receives E.
Vec3 broadcastPosition(const BroadcastOrbit& orbit, double tk, double* eccentricAnomaly = nullptr);
// Relativistic clock term -2 sqrt(mu) / c^2 * e * sqrtA * sin E.
double relativisticCorrection(const BroadcastOrbit& orbit, double eccentricAnomaly);

// GLONASS state: position and velocity in PZ-90, metres and m/s.
struct GlonassState {
    std::array<double, 6> v{};
};
// Integrates the GLONASS equations of motion (central body, J2, Earth
// rotation, constant luni-solar acceleration) over dt seconds in RK4 steps of
// at most 60 s, the standard way from tb.
GlonassState glonassPropagate(const GlonassState& start, const std::array<double, 3>& acceleration,
                              double dt);

// Satellite positions from one GLONASS ephemeris; the 60-second steps from tb
// are computed once and reused, so each position costs one partial step.
class GlonassEphemerisOrbit {
  public:
    explicit GlonassEphemerisOrbit(const GlonassEphemerisParams& quantized);
    // Position `dt` seconds after tb (|dt| up to a few thousand seconds).
    Vec3 position(double dt);

  private:
    GlonassState base_;
    std::array<double, 3> acc_{};
    std::vector<GlonassState> forward_, backward_;  // states at tb + k*60 and tb - k*60
};

// Broadcast (Klobuchar) ionospheric delay on L1 in seconds, for GPS time of
// week t; alpha and beta in their broadcast units.
double klobucharDelay(const std::array<double, 4>& alpha, const std::array<double, 4>& beta,
                      double latitude, double longitude, double azimuth, double elevation,
                      double t);
// Saastamoinen delay with a standard atmosphere (50 % humidity), metres.
double troposphereDelay(double latitude, double height, double elevation);

}  // namespace obsforge
