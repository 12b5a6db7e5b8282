/*
 * Computes the geometry and signal-path terms for simulated observations: WGS 84 conversions
 * between geodetic and Earth-fixed coordinates, elevation and azimuth from a receiver, satellite
 * positions from Keplerian broadcast elements and from GLONASS state vectors, and the Klobuchar
 * and Saastamoinen delays. GPS and Galileo share one BroadcastOrbit path and differ only in the
 * gravitational constant passed to keplerOrbit. GLONASS positions come from RK4 integration of the
 * equations of motion. GlonassEphemerisOrbit caches the whole 60-second states on each side of tb,
 * so a repeated query adds at most one partial step. All angles are radians.
 */
#include "tools/orbit_model.h"

#include <cmath>

namespace obsforge {

namespace {
constexpr double kPi = 3.1415926535897932;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1.0 / 298.257223563;
// First eccentricity squared, e² = f(2 − f), used by both coordinate conversions.
constexpr double kWgsE2 = kWgsF * (2.0 - kWgsF);
}  // namespace

double norm(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

Vec3 receiverGeodeticToEcef(double latitude, double longitude, double height) {
    double s = std::sin(latitude), c = std::cos(latitude);
    // Prime vertical radius of curvature at this latitude; the z term scales it by (1 − e²)
    // because the ellipsoid is flattened towards the poles.
    double n = kWgsA / std::sqrt(1.0 - kWgsE2 * s * s);
    return {(n + height) * c * std::cos(longitude), (n + height) * c * std::sin(longitude),
            (n * (1.0 - kWgsE2) + height) * s};
}

void ecefToGeodetic(const Vec3& p, double* latitude, double* longitude, double* height) {
    // Near the polar axis (r² ≤ 1e-12) latitude is set to ±π/2 and longitude to 0 below, because
    // z/√r² and atan2(0, 0) give no usable direction there.
    double r2 = p.x * p.x + p.y * p.y;
    double z = p.z, zk = 0, v = kWgsA;
    // Fixed-point iteration on z shifted along the ellipsoid normal; it stops when z moves by less
    // than 1e-6 m or after 20 rounds.
    for (int i = 0; i < 20 && std::fabs(z - zk) >= 1e-6; ++i) {
        zk = z;
        double s = z / std::sqrt(r2 + z * z);
        v = kWgsA / std::sqrt(1.0 - kWgsE2 * s * s);
        z = p.z + v * kWgsE2 * s;
    }
    *latitude = r2 > 1e-12 ? std::atan(z / std::sqrt(r2)) : (p.z > 0 ? kPi / 2 : -kPi / 2);
    *longitude = r2 > 1e-12 ? std::atan2(p.y, p.x) : 0.0;
    *height = std::sqrt(r2 + z * z) - v;
}

void elevationAzimuth(double latitude, double longitude, const Vec3& receiver, const Vec3& target,
                      double* elevation, double* azimuth) {
    // Rotates the receiver-to-target vector into local east, north and up components at the
    // receiver's latitude and longitude.
    Vec3 d = target - receiver;
    double sl = std::sin(latitude), cl = std::cos(latitude);
    double so = std::sin(longitude), co = std::cos(longitude);
    double e = -so * d.x + co * d.y;
    double n = -sl * co * d.x - sl * so * d.y + cl * d.z;
    double u = cl * co * d.x + cl * so * d.y + sl * d.z;
    *elevation = std::atan2(u, std::sqrt(e * e + n * n));
    // Azimuth runs from north towards east; atan2 returns (−π, π], which is shifted into [0, 2π).
    double az = std::atan2(e, n);
    *azimuth = az < 0 ? az + 2 * kPi : az;
}

BroadcastOrbit orbitOf(const GpsEphemerisParams& p) {
    return keplerOrbit(p, kGpsMu);
}

BroadcastOrbit orbitOf(const GalileoEphemerisParams& p) {
    return keplerOrbit(p, kGalileoMu);
}

// Mean motion is √(mu/a³) plus deltaN. Kepler's equation E = M + e sin E is solved by fixed-point
// iteration from E = M, stopping once a step changes E by less than 1e-14 or after 30 rounds.
Vec3 broadcastPosition(const BroadcastOrbit& o, double tk, double* eccentricAnomaly) {
    double a = o.sqrtA * o.sqrtA;
    double n = std::sqrt(o.mu / (a * a * a)) + o.deltaN;
    double m = o.m0 + n * tk;
    double ea = m;
    for (int i = 0; i < 30; ++i) {
        double next = m + o.e * std::sin(ea);
        if (std::fabs(next - ea) < 1e-14) {
            ea = next;
            break;
        }
        ea = next;
    }
    if (eccentricAnomaly) *eccentricAnomaly = ea;
    double sinE = std::sin(ea), cosE = std::cos(ea);
    double nu = std::atan2(std::sqrt(1.0 - o.e * o.e) * sinE, cosE - o.e);
    double phi = nu + o.omega;
    // The six harmonic terms correct argument of latitude, radius and inclination with the sine
    // and cosine of twice the argument of latitude.
    double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
    double u = phi + o.cus * s2 + o.cuc * c2;
    double r = a * (1.0 - o.e * cosE) + o.crs * s2 + o.crc * c2;
    double i = o.i0 + o.idot * tk + o.cis * s2 + o.cic * c2;
    double x = r * std::cos(u), y = r * std::sin(u);
    // Earth-fixed longitude of the ascending node: node rate minus Earth rotation over tk, less
    // the rotation accumulated from week start up to toe.
    double node = o.omega0 + (o.omegaDot - kEarthRotation) * tk - kEarthRotation * o.toe;
    double cn = std::cos(node), sn = std::sin(node), ci = std::cos(i), si = std::sin(i);
    return {x * cn - y * ci * sn, x * sn + y * ci * cn, y * si};
}

double relativisticCorrection(const BroadcastOrbit& o, double eccentricAnomaly) {
    // The constant is negative, so the clock term has the opposite sign of sin E.
    double f = -2.0 * std::sqrt(o.mu) / (kLoggenLightSpeed * kLoggenLightSpeed);
    return f * o.e * o.sqrtA * std::sin(eccentricAnomaly);
}

namespace {

// Time derivative of the state in the rotating frame. Position rates are the velocity.
// Accelerations are central gravity plus the J2 term, centrifugal (w²) and Coriolis (2w·v) terms
// on x and y only, plus the constant acc. The z acceleration takes an extra −2a from J2.
GlonassState glonassDerivative(const GlonassState& s, const std::array<double, 3>& acc) {
    const double* x = s.v.data();
    double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    double r = std::sqrt(r2), r3 = r2 * r;
    double a =
        1.5 * kGlonassJ2 * kGlonassMu * kGlonassEarthRadius * kGlonassEarthRadius / (r2 * r3);
    double b = 5.0 * x[2] * x[2] / r2;
    double c = -kGlonassMu / r3 - a * (1.0 - b);
    double w2 = kGlonassEarthRotation * kGlonassEarthRotation;
    GlonassState d;
    d.v[0] = x[3];
    d.v[1] = x[4];
    d.v[2] = x[5];
    d.v[3] = (c + w2) * x[0] + 2.0 * kGlonassEarthRotation * x[4] + acc[0];
    d.v[4] = (c + w2) * x[1] - 2.0 * kGlonassEarthRotation * x[3] + acc[1];
    d.v[5] = (c - 2.0 * a) * x[2] + acc[2];
    return d;
}

// Classic fourth-order Runge–Kutta step of length h, negative for backward, holding acc constant
// across the step.
GlonassState rk4Step(const GlonassState& s, const std::array<double, 3>& acc, double h) {
    auto add = [](const GlonassState& a, const GlonassState& b, double k) {
        GlonassState out;
        for (int i = 0; i < 6; ++i) out.v[i] = a.v[i] + b.v[i] * k;
        return out;
    };
    GlonassState k1 = glonassDerivative(s, acc);
    GlonassState k2 = glonassDerivative(add(s, k1, h / 2), acc);
    GlonassState k3 = glonassDerivative(add(s, k2, h / 2), acc);
    GlonassState k4 = glonassDerivative(add(s, k3, h), acc);
    GlonassState out;
    for (int i = 0; i < 6; ++i)
        out.v[i] = s.v[i] + h * (k1.v[i] + 2 * k2.v[i] + 2 * k3.v[i] + k4.v[i]) / 6.0;
    return out;
}

constexpr double kGlonassStep = 60.0;

}  // namespace

GlonassState glonassPropagate(const GlonassState& start, const std::array<double, 3>& acc,
                              double dt) {
    GlonassState s = start;
    // Steps of 60 s in the direction of dt, then one shorter step: dt = 150 integrates 60, 60, 30,
    // and dt = −90 integrates −60, −30.
    double step = dt < 0 ? -kGlonassStep : kGlonassStep;
    while (std::fabs(dt) > 1e-9) {
        double h = std::fabs(dt) < kGlonassStep ? dt : step;
        s = rk4Step(s, acc, h);
        dt -= h;
    }
    return s;
}

GlonassEphemerisOrbit::GlonassEphemerisOrbit(const GlonassEphemerisParams& q) {
    base_.v = {q.x, q.y, q.z, q.vx, q.vy, q.vz};
    acc_ = {q.ax, q.ay, q.az};
    // Index 0 of both grids is the state at tb, so grid[k] lies k whole steps away.
    forward_.push_back(base_);
    backward_.push_back(base_);
}

Vec3 GlonassEphemerisOrbit::position(double dt) {
    // Negative dt uses the backward grid. For dt = −150, whole = 2 and rest = −150 − 2·(−60) =
    // −30, so a −30 s step is taken from grid[2]. The 1e-12 keeps a quotient that lands just below
    // a whole number from dropping a step.
    std::vector<GlonassState>& grid = dt < 0 ? backward_ : forward_;
    double step = dt < 0 ? -kGlonassStep : kGlonassStep;
    size_t whole = size_t(std::fabs(dt) / kGlonassStep + 1e-12);
    // Stay with the standard stepping: whole steps first, then one partial step.
    double rest = dt - double(whole) * step;
    // A remainder within 1e-9 s counts as none. The grid is then extended one full step at a time
    // until index whole exists, and those states stay cached for later calls.
    if (std::fabs(rest) <= 1e-9 && whole > 0) rest = 0;
    while (grid.size() <= whole) grid.push_back(rk4Step(grid.back(), acc_, step));
    GlonassState s = grid[whole];
    if (std::fabs(rest) > 1e-9) s = rk4Step(s, acc_, rest);
    return {s.v[0], s.v[1], s.v[2]};
}

double klobucharDelay(const std::array<double, 4>& alpha, const std::array<double, 4>& beta,
                      double latitude, double longitude, double azimuth, double elevation,
                      double t) {
    double el = elevation / kPi;  // semicircles
    // Earth-centred angle between the receiver and the ionospheric pierce point in semicircles; it
    // grows as elevation falls.
    double psi = 0.0137 / (el + 0.11) - 0.022;
    double phi = latitude / kPi + psi * std::cos(azimuth);
    // Pierce-point latitude is clamped to ±0.416 semicircles before its cosine is taken for the
    // longitude.
    if (phi > 0.416) phi = 0.416;
    if (phi < -0.416) phi = -0.416;
    double lam = longitude / kPi + psi * std::sin(azimuth) / std::cos(phi * kPi);
    double phm = phi + 0.064 * std::cos((lam - 1.617) * kPi);
    // Local time at the pierce point, wrapped into [0, 86400) because fmod keeps the sign of a
    // negative argument.
    double local = std::fmod(43200.0 * lam + t, 86400.0);
    if (local < 0) local += 86400.0;
    // Obliquity factor that raises the vertical delay as elevation drops; near zenith (el = 0.5)
    // it is about 1.
    double f = 1.0 + 16.0 * std::pow(0.53 - el, 3);
    double amp = alpha[0] + phm * (alpha[1] + phm * (alpha[2] + phm * alpha[3]));
    double per = beta[0] + phm * (beta[1] + phm * (beta[2] + phm * beta[3]));
    // Negative amplitude is floored at 0 and the period at 72000 s.
    if (amp < 0) amp = 0;
    if (per < 72000.0) per = 72000.0;
    // Phase from the daily peak at local time 50400 s. Inside |x| < 1.57 the cosine comes from its
    // series up to x⁴; otherwise only the constant 5 ns night value remains.
    double x = 2.0 * kPi * (local - 50400.0) / per;
    if (std::fabs(x) < 1.57) return f * (5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0));
    return f * 5e-9;
}

double troposphereDelay(double latitude, double height, double elevation) {
    // Heights outside −100…10000 m and satellites at or below the horizon get no delay; negative
    // heights are evaluated at sea level.
    if (height < -100.0 || height > 1e4 || elevation <= 0) return 0.0;
    double h = height < 0 ? 0 : height;
    double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    double temperature = 15.0 - 6.5e-3 * h + 273.16;
    // Water-vapour pressure at half of saturation, from the temperature in kelvin.
    double e = 6.108 * 0.5 * std::exp((17.15 * temperature - 4684.0) / (temperature - 38.45));
    double z = kPi / 2.0 - elevation;
    // The zenith dry and wet delays are each mapped to the slant path by 1/cos z.
    double dry = 0.0022768 * pressure /
                 (1.0 - 0.00266 * std::cos(2.0 * latitude) - 0.00028 * h / 1e3) / std::cos(z);
    double wet = 0.002277 * (1255.0 / temperature + 0.05) * e / std::cos(z);
    return dry + wet;
}

}  // namespace obsforge
