/*
 * Turns broadcast ephemerides into satellite positions and clock offsets, and relates those
 * positions to a receiver on the WGS 84 ellipsoid. GPS and Galileo records become KeplerEphemeris
 * values whose toe and toc are moved into the week of the message; keplerState then solves
 * Kepler's equation and applies the harmonic corrections and Earth rotation. GLONASS records
 * become GlonassOrbit objects that integrate the state vector from tb and reuse the last state
 * reached. EphemerisStore::add decodes a message into an Entry, drops repeats and keeps each
 * satellite's list sorted by reference time; EphemerisStore::state picks the nearest entry and
 * refuses it outside its validity window.
 */
#include "orbit/orbit.h"

#include <algorithm>
#include <cmath>

namespace obsforge {

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
// Squared eccentricity from the flattening, e2 = f(2 - f).
constexpr double kWgs84E2 = kWgs84F * (2.0 - kWgs84F);
constexpr double kWeek = 604800.0;
constexpr double kDay = 86400.0;
// Largest Runge-Kutta step; the orbit's curvature keeps the error far below a
// millimetre over the quarter hour either side of tb.
constexpr double kGlonassStep = 30.0;

// The value of `reference` + k x `period` nearest to `near`.
double nearestRepeat(double reference, double period, double near) {
    // Example: reference 3600 with a week period and near = 2 x 604800 + 100 gives round(1.994) =
    // 2, so the result is 3600 + 1209600 = 1213200.
    return reference + period * std::round((near - reference) / period);
}

}  // namespace

double distance(const Ecef& a, const Ecef& b) {
    const Ecef d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

Ecef toEcef(const Geodetic& p) {
    const double s = std::sin(p.latitude), c = std::cos(p.latitude);
    // Prime vertical radius of curvature at this latitude.
    const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * s * s);
    return {(n + p.height) * c * std::cos(p.longitude), (n + p.height) * c * std::sin(p.longitude),
            (n * (1.0 - kWgs84E2) + p.height) * s};
}

Geodetic toGeodetic(const Ecef& p) {
    // Bowring's iteration on the latitude; converges to micrometres in a few rounds.
    const double rho = std::hypot(p.x, p.y);
    Geodetic g;
    // On the polar axis the longitude is undefined, so it is set to 0.
    g.longitude = rho > 0 ? std::atan2(p.y, p.x) : 0.0;
    // First guess of the latitude, taken as if the height were zero.
    double latitude = std::atan2(p.z, rho * (1.0 - kWgs84E2));
    double height = 0;
    // A fixed eight rounds with no convergence test.
    for (int i = 0; i < 8; ++i) {
        const double s = std::sin(latitude);
        const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * s * s);
        // Within a metre of the axis, cos(latitude) nears zero, so the height is taken from z
        // instead of being divided by it.
        height = rho > 1.0 ? rho / std::cos(latitude) - n : std::fabs(p.z) - n * (1.0 - kWgs84E2);
        latitude = std::atan2(p.z, rho * (1.0 - kWgs84E2 * n / (n + height)));
    }
    g.latitude = latitude;
    g.height = height;
    return g;
}

std::array<double, 3> eastNorthUp(const Geodetic& o, const Ecef& d) {
    const double sl = std::sin(o.latitude), cl = std::cos(o.latitude);
    const double so = std::sin(o.longitude), co = std::cos(o.longitude);
    // Rows of the rotation from Earth-fixed axes to east, north and up.
    return {-so * d.x + co * d.y, -sl * co * d.x - sl * so * d.y + cl * d.z,
            cl * co * d.x + cl * so * d.y + sl * d.z};
}

LookAngles lookAngles(const Geodetic& receiver, const Ecef& receiverEcef, const Ecef& satellite) {
    // receiver and receiverEcef must describe the same point; the offset is taken from the
    // Earth-fixed one.
    const auto enu = eastNorthUp(receiver, satellite - receiverEcef);
    LookAngles look;
    look.elevation = std::atan2(enu[2], std::hypot(enu[0], enu[1]));
    // atan2(east, north) lies in (-pi, pi]; for example east -1, north 0 gives -pi/2, which the
    // next line turns into 3pi/2.
    look.azimuth = std::atan2(enu[0], enu[1]);
    if (look.azimuth < 0) look.azimuth += 2.0 * kPi;
    return look;
}

namespace {

// Copies only the orbit and clock elements; each caller sets toe and toc itself.
template <typename Record>
KeplerEphemeris copyElements(const Record& r, double gravity) {
    KeplerEphemeris k;
    k.gravity = gravity;
    k.sqrtA = r.sqrtA, k.e = r.e, k.m0 = r.m0, k.deltaN = r.deltaN;
    k.omega0 = r.omega0, k.i0 = r.i0, k.omega = r.omega, k.omegaDot = r.omegaDot, k.idot = r.idot;
    k.cuc = r.cuc, k.cus = r.cus, k.crc = r.crc, k.crs = r.crs, k.cic = r.cic, k.cis = r.cis;
    k.af0 = r.af0, k.af1 = r.af1, k.af2 = r.af2;
    return k;
}

}  // namespace

KeplerEphemeris keplerEphemeris(const GpsNavRecord& r, double transmitTime) {
    KeplerEphemeris k = copyElements(r, kGpsGravity);
    // Only the week changes: toe keeps its seconds of week, moved to the week repeat nearest the
    // message time.
    k.toe = nearestRepeat(r.toe, kWeek, transmitTime);
    k.toc = nearestRepeat(r.toc, kWeek, transmitTime);
    return k;
}

KeplerEphemeris keplerEphemeris(const GalileoNavRecord& r, double transmitTime) {
    KeplerEphemeris k = copyElements(r, kGalileoGravity);
    k.toe = nearestRepeat(r.toe, kWeek, transmitTime);
    k.toc = nearestRepeat(r.toc, kWeek, transmitTime);
    return k;
}

SatelliteState keplerState(const KeplerEphemeris& k, double t) {
    const double a = k.sqrtA * k.sqrtA;
    const double tk = t - k.toe;
    // Mean motion from a cubed, corrected by deltaN.
    const double n = std::sqrt(k.gravity / (a * a * a)) + k.deltaN;
    const double m = k.m0 + n * tk;
    // Kepler's equation by Newton's method: a handful of rounds for e < 0.1.
    double ea = m;
    for (int i = 0; i < 10; ++i) {
        const double step = (ea - k.e * std::sin(ea) - m) / (1.0 - k.e * std::cos(ea));
        ea -= step;
        if (std::fabs(step) < 1e-15) break;
    }
    const double sinE = std::sin(ea), cosE = std::cos(ea);
    // atan2 keeps the true anomaly in the right quadrant.
    const double nu = std::atan2(std::sqrt(1.0 - k.e * k.e) * sinE, cosE - k.e);
    const double phi = nu + k.omega;
    // The second-harmonic corrections to the argument of latitude, the radius and the inclination
    // all use sin and cos of 2 phi.
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + k.cus * s2 + k.cuc * c2;
    const double r = a * (1.0 - k.e * cosE) + k.crs * s2 + k.crc * c2;
    const double i = k.i0 + k.idot * tk + k.cis * s2 + k.cic * c2;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    // Longitude of the node in the Earth-fixed frame; toe as seconds of its week.
    const double toeOfWeek = k.toe - kWeek * std::floor(k.toe / kWeek);
    const double node =
        k.omega0 + (k.omegaDot - kGpsEarthRotation) * tk - kGpsEarthRotation * toeOfWeek;
    const double cn = std::cos(node), sn = std::sin(node), ci = std::cos(i), si = std::sin(i);
    SatelliteState state;
    // Rotates the in-plane position by inclination and node into Earth-fixed axes.
    state.position = {xp * cn - yp * ci * sn, xp * sn + yp * ci * cn, yp * si};
    const double dt = t - k.toc;
    const double relativity =
        -2.0 * std::sqrt(k.gravity) / (kSpeedOfLight * kSpeedOfLight) * k.e * k.sqrtA * sinE;
    // Clock polynomial in the time since toc, plus the relativistic term.
    state.clock = k.af0 + k.af1 * dt + k.af2 * dt * dt + relativity;
    return state;
}

// Example: tb 900 with 18 leap seconds gives 900 - 10800 + 18 = -9882; a message at day d + 500 s
// then yields d x 86400 - 9882, late on the previous GPS day.
double glonassReferenceTime(int tb, double messageTime, int leapSeconds) {
    // Moscow time is UTC + 3 h; GPS time is UTC + leap seconds.
    return nearestRepeat(double(tb) - 10800.0 + leapSeconds, kDay, messageTime);
}

// The cache starts at tb with the start state, so the first call integrates from tb.
GlonassOrbit::GlonassOrbit(const GlonassNavRecord& r, double tb)
    : tb_(tb),
      start_{r.x, r.y, r.z, r.vx, r.vy, r.vz},
      lunisolar_{r.ax, r.ay, r.az},
      tauN_(r.tauN),
      gammaN_(r.gammaN),
      cachedTime_(tb),
      cached_(start_) {}

GlonassOrbit::Vector GlonassOrbit::integrate(Vector s, double from, double to) const {
    // Equations of motion in the rotating PZ-90 frame: central body, the J2
    // flattening term, centrifugal and Coriolis terms, and the broadcast
    // luni-solar acceleration held constant.
    auto derivative = [this](const Vector& v) {
        const double r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        const double r = std::sqrt(r2);
        // mu here is GM / r^3, so -mu * x is the central acceleration.
        const double mu = kPz90Gravity / (r2 * r);
        const double j2 = 1.5 * kPz90J2 * kPz90Gravity * kPz90Radius * kPz90Radius / (r2 * r2 * r);
        const double zz = 5.0 * v[2] * v[2] / r2;
        const double w = kPz90EarthRotation;
        Vector d;
        d[0] = v[3];
        d[1] = v[4];
        d[2] = v[5];
        // The x and y rows carry the centrifugal w^2 terms and the Coriolis terms; the z row has
        // neither and a J2 factor of 3 - zz.
        d[3] = -mu * v[0] - j2 * v[0] * (1.0 - zz) + w * w * v[0] + 2.0 * w * v[4] + lunisolar_[0];
        d[4] = -mu * v[1] - j2 * v[1] * (1.0 - zz) + w * w * v[1] - 2.0 * w * v[3] + lunisolar_[1];
        d[5] = -mu * v[2] - j2 * v[2] * (3.0 - zz) + lunisolar_[2];
        return d;
    };
    auto plus = [](const Vector& a, const Vector& b, double h) {
        Vector out;
        for (size_t i = 0; i < 6; ++i) out[i] = a[i] + b[i] * h;
        return out;
    };
    double t = from;
    // Steps are clamped to 30 s either way, so times before tb integrate backwards; from tb to tb
    // + 75 takes steps of 30, 30 and 15.
    while (std::fabs(to - t) > 1e-9) {
        const double h = std::clamp(to - t, -kGlonassStep, kGlonassStep);
        const Vector k1 = derivative(s);
        const Vector k2 = derivative(plus(s, k1, h / 2));
        const Vector k3 = derivative(plus(s, k2, h / 2));
        const Vector k4 = derivative(plus(s, k3, h));
        for (size_t i = 0; i < 6; ++i)
            s[i] += h * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) / 6.0;
        t += h;
    }
    return s;
}

SatelliteState GlonassOrbit::state(double t) {
    // Go on from the last state when it lies between tb and t.
    const bool onTheWay =
        (cachedTime_ - tb_) * (t - tb_) > 0 && std::fabs(t - cachedTime_) < std::fabs(t - tb_);
    const Vector s = onTheWay ? integrate(cached_, cachedTime_, t) : integrate(start_, tb_, t);
    // The cache moves on every call, a restart from tb included.
    cachedTime_ = t;
    cached_ = s;
    SatelliteState out;
    out.position = {s[0], s[1], s[2]};
    // GLONASS clock offset, with no relativistic term added.
    out.clock = -tauN_ + gammaN_ * (t - tb_);
    return out;
}

void EphemerisStore::add(const CVelaEPHEM1B& m, int leapSeconds, int referenceWeek) {
    const int satellite = m.satNumber;
    // Satellite numbers run 1..63; 0 and anything larger are dropped.
    if (satellite < 1 || satellite >= kMaxSatellite) return;
    // Message time as continuous GPS seconds, the same scale as toe and tb.
    const double messageTime = m.GetWeek() * kWeek + m.GetTimeOfWeekMs() * 0.001;
    Entry entry;
    System system;
    switch (m.ephemerisType) {
        case kEphemerisGps: {
            GpsNavRecord record;
            m.MakeGpsNavRecord(record, referenceWeek);
            // A set with non-positive sqrtA never reaches keplerState, whose mean motion divides
            // by a cubed.
            if (record.sqrtA <= 0) return;
            entry.kepler = keplerEphemeris(record, messageTime);
            entry.reference = entry.kepler->toe;
            entry.issue = record.iode;
            system = kGps;
            break;
        }
        case kEphemerisGalileo: {
            const GalileoNavRecord& record = m.galileoRecord;
            if (!record.valid || record.sqrtA <= 0) return;
            entry.kepler = keplerEphemeris(record, messageTime);
            entry.reference = entry.kepler->toe;
            entry.issue = record.iodNav;
            system = kGalileo;
            break;
        }
        case kEphemerisGlonass: {
            const GlonassNavRecord& record = m.glonassRecord;
            if (!record.valid) return;
            // The record's own leap seconds win when positive; otherwise the caller's value is
            // used.
            const int leap = record.leapSeconds > 0 ? record.leapSeconds : leapSeconds;
            entry.reference = glonassReferenceTime(record.tb, messageTime, leap);
            entry.glonass.emplace(record, entry.reference);
            entry.issue = record.tbIndex;
            system = kGlonass;
            // The channel is recorded before the duplicate check, so every GLONASS message for the
            // slot updates it.
            glonassChannels_[size_t(satellite)] = record.channel;
            glonassChannelKnown_[size_t(satellite)] = true;
            break;
        }
        default:
            return;
    }
    // Receivers repeat each set many times; keep one copy, ordered by time.
    std::vector<Entry>& list = entries(system, satellite);
    // A repeat matches on both reference time and issue; the same reference with another issue is
    // kept as a separate set.
    for (Entry& known : list)
        if (known.reference == entry.reference && known.issue == entry.issue) return;
    // upper_bound puts a new set after any with an equal reference, so equal-time sets keep their
    // arrival order.
    auto at = std::upper_bound(list.begin(), list.end(), entry.reference,
                               [](double t, const Entry& e) { return t < e.reference; });
    list.insert(at, std::move(entry));
}

bool EphemerisStore::has(System system, int satellite) const {
    if (satellite < 1 || satellite >= kMaxSatellite) return false;
    // The table is laid out system-major: index = system x 64 + satellite.
    return !table_[size_t(system) * kMaxSatellite + size_t(satellite)].empty();
}

std::optional<SatelliteState> EphemerisStore::state(System system, int satellite, double t) {
    if (!has(system, satellite)) return std::nullopt;
    std::vector<Entry>& list = entries(system, satellite);
    // GPS and Galileo sets fit four hours around toe; GLONASS sets half an hour around tb
    // (the integration holds well for a little longer when the next set is late).
    const double validity = system == kGlonass ? 3600.0 : 4.0 * 3600.0;
    Entry* best = nullptr;
    for (Entry& e : list)
        if (!best || std::fabs(e.reference - t) < std::fabs(best->reference - t)) best = &e;
    // best is not null here, because has() guaranteed the list is non-empty.
    if (std::fabs(best->reference - t) > validity) return std::nullopt;
    if (best->kepler) return keplerState(*best->kepler, t);
    // add() gives every entry either kepler or glonass; GLONASS state() moves that orbit's cache,
    // which is why this method is not const.
    return best->glonass->state(t);
}

std::optional<int> EphemerisStore::glonassChannel(int slot) const {
    // A slot has a channel only after a valid GLONASS ephemeris for it has been added.
    if (slot < 1 || slot >= kMaxSatellite || !glonassChannelKnown_[size_t(slot)])
        return std::nullopt;
    return glonassChannels_[size_t(slot)];
}

size_t EphemerisStore::sets() const {
    size_t n = 0;
    // Counts the sets kept across all systems, with repeats already dropped by add.
    for (const auto& list : table_) n += list.size();
    return n;
}

}  // namespace obsforge
