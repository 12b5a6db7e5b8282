/*
 * Builds a synthetic receiver log as one byte stream: text header lines, then for each epoch any
 * almanac, ephemeris, measurement and position frames, plus a summary of what was written and of
 * every injected event. Generator::run builds GPS and Galileo Keplerian satellites and lazily
 * derived GLONASS broadcast sets, and walks the epochs. For each satellite it computes light-time
 * geometry, forms pseudorange, carrier phase and Doppler for each configured signal, keeping lock
 * state in tracks_. The signals are packed into measurement frames through emitBinary, which may
 * insert garbage, a stray bracket, a bad checksum or a bad length and counts each in the summary.
 * Separate random streams for orbits, noise, faults and events all derive from the scenario seed,
 * so one feature's draws do not shift the others. cutLog then splits a finished log at epoch marks
 * into pieces that each start with the header bytes.
 */
#include "tools/log_generator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace obsforge {

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kC = kLoggenLightSpeed;
constexpr double kDeg = kPi / 180.0;
// Milliseconds in one GPS week (604800 s), used to split absolute GPS milliseconds into week and
// time of week.
constexpr int64_t kWeekMs = 604800000;
// GPS L1 carrier in Hz; besides being the L1 frequency it is the reference for the (f_L1/f)^2
// scaling of ionospheric and group delays in run.
constexpr double kGpsL1 = 1575.42e6;
// Largest length field the tag search of the conversion accepts; measurement
// frames stay below it so both readers see them.
constexpr size_t kMaxPayload = 2035 - 2;

// splitmix64: small, fast and the same on every platform, unlike the standard
// distributions.
class Rng {
  public:
    // The whole generator is reproducible: the same seed always gives the same sequence, on every
    // platform.
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        // The state advances by a fixed odd constant on each call, and the two multiply-xorshift
        // rounds then mix it into the output.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and divides by 2^53, so the result lies in [0, 1) and every value is
    // exactly representable as a double.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Both bounds are inclusive; integer(-3, 3) takes next() % 7 and subtracts 3. Callers keep hi
    // >= lo.
    int integer(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }
    // Box-Muller: two uniforms give one standard normal, and the sine partner is not used.
    // Clamping u1 away from zero keeps the logarithm finite.
    double gaussian() {
        double u1 = uniform(), u2 = uniform();
        if (u1 < 1e-300) u1 = 1e-300;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }

  private:
    uint64_t state_;
};

// Reduces an angle into (-pi, pi]. 3.5·pi: fmod gives 1.5·pi, which is above pi, so the result is
// -0.5·pi. -3.5·pi: fmod keeps the sign and gives -1.5·pi, so the result is 0.5·pi.
double wrapAngle(double a) {
    a = std::fmod(a, 2 * kPi);
    if (a > kPi) a -= 2 * kPi;
    if (a <= -kPi) a += 2 * kPi;
    return a;
}

// The real-world channel plan: antipodal slots share a channel.
constexpr int kGlonassChannels[24] = {1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                      -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};

// One row per supported measurement type, tying its code to a display name and a system letter;
// both name lookups below scan kSignals.
struct SignalInfo {
    uint8_t type;
    const char* name;
    char system;
};
constexpr SignalInfo kSignals[] = {
    {kSigGpsL1CA, "L1CA", 'G'}, {kSigGpsL1P, "L1P", 'G'},
    {kSigGpsL2C, "L2C", 'G'},   {kSigGpsL2P, "L2P", 'G'},
    {kSigGpsL5, "L5", 'G'},     {kSigGloG1CA, "G1CA", 'R'},
    {kSigGloG1P, "G1P", 'R'},   {kSigGloG2CA, "G2CA", 'R'},
    {kSigGloG2P, "G2P", 'R'},   {kSigGalE1B, "E1B", 'E'},
    {kSigGalE1BC, "E1BC", 'E'}, {kSigGalE5a, "E5a", 'E'},
    {kSigGalE5b, "E5b", 'E'},   {kSigGalE5AltBoc, "E5AltBOC", 'E'},
};

}  // namespace

// Linear scan of kSignals. An unknown type gives "?" instead of null, so the result can always be
// printed.
const char* loggenSignalName(int measType) {
    for (const SignalInfo& s : kSignals)
        if (s.type == measType) return s.name;
    return "?";
}

// Matches a name case-insensitively, but only among signals of the given system letter. ('G',
// "l1ca") finds kSigGpsL1CA, while ('R', "L1CA") finds nothing and gives -1. Lengths are compared
// first, so a prefix never matches.
int loggenSignalFromName(char system, std::string_view name) {
    for (const SignalInfo& s : kSignals) {
        if (s.system != system || name.size() != std::string_view(s.name).size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i)
            if (std::toupper((unsigned char)name[i]) != std::toupper((unsigned char)s.name[i]))
                same = false;
        if (same) return s.type;
    }
    return -1;
}

// Carrier frequency in Hz for a numeric measurement type. k is the GLONASS frequency channel and
// only matters for types 9 to 12, which step by 562.5 kHz or 437.5 kHz per channel; type 9 with k
// = -4 gives 1602e6 - 2.25e6 = 1599.75e6 Hz. An unlisted type falls back to the L1 frequency.
double loggenCarrierFrequency(int measType, int k) {
    switch (measType) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 13:
        case 15:
        case 16:
            return kGpsL1;
        case 4:
        case 5:
        case 6:
            return 1227.60e6;
        case 7:
        case 8:
        case 14:
        case 17:
        case 18:
            return 1176.45e6;
        case 9:
        case 10:
            return 1602.0e6 + 562.5e3 * k;
        case 11:
        case 12:
            return 1246.0e6 + 437.5e3 * k;
        case 19:
        case 20:
            return 1207.14e6;
        case 21:
            return 1191.795e6;
        default:
            return kGpsL1;
    }
}

namespace {

// ------------------------------------------------------------ satellites

enum System { kGps = 0, kGlo = 1, kGal = 2 };

// A GPS or Galileo satellite: smooth Keplerian elements referred to the first
// epoch, cut into broadcast sets every two hours.
struct KeplerSatellite {
    int prn = 0;
    bool galileo = false;
    // Elements and harmonic terms drawn once by makeKepler and referred to tRel = 0;
    // selectKeplerSet carries them to each set's toe.
    double sqrtA = 0, e = 0, inclination = 0, omega = 0, nodeLongitude = 0, omegaDot = 0;
    double deltaN = 0, meanAnomaly = 0, idot = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    // Clock and group-delay terms drawn once and copied into every broadcast set of the satellite.
    double clockBias = 0, clockDrift = 0, tgd = 0, bgdE5a = 0, bgdE5b = 0;
    // The broadcast set now in use.
    int64_t set = INT64_MIN;
    // Only the parameter block that matches `galileo` is filled. It holds the quantized values of
    // the current set, which are the ones written into ephemeris frames.
    GpsEphemerisParams gpsEph;
    GalileoEphemerisParams galEph;
    // Built from the quantized parameters, so the simulated geometry uses the same numbers the
    // ephemeris frame carries.
    BroadcastOrbit orbit;
    double toeRel = 0;  // toe relative to the first epoch
    // Clock polynomial taken from the quantized ephemeris and read by keplerGeometry's clock
    // model.
    double af0 = 0, af1 = 0, af2 = 0;
};

// One GLONASS broadcast set. tbRel is its tb in seconds from the first epoch, and orbit is built
// from the quantized parameters passed in.
struct GlonassSet {
    GlonassEphemerisParams eph;  // quantized
    double tbRel = 0;
    GlonassEphemerisOrbit orbit;
    explicit GlonassSet(const GlonassEphemerisParams& q, double tb) : eph(q), tbRel(tb), orbit(q) {}
};

// sets is keyed by the half-hour index in Moscow time. After the first set, glonassSet keeps at
// most two: the newest and the one before it.
struct GlonassSatellite {
    int slot = 0;
    int channel = 0;
    std::map<int64_t, GlonassSet> sets;
    std::array<double, 3> acc{};
    double gammaN = 0, deltaTauN = 0;
};

// One signal of one satellite, gathered for the epoch before packing. system is a System value and
// sat is the PRN or GLONASS slot.
struct EpochSignal {
    int system;
    int sat;
    MeasSignal signal;
};

// Per satellite and signal: tracking state.
struct Track {
    // Cleared when the satellite goes below the mask or the signal drops out; the next observation
    // then draws a new lock count and ambiguity.
    bool locked = false;
    // Lock count from 0 to 15, written into each measurement. It changes on every relock or slip.
    int lock = 0;
    // Whole cycles added to the phase. Keeping it fixed while locked keeps the phase continuous
    // from epoch to epoch.
    double ambiguity = 0;
};

struct SatGeometry {
    double rho = 0;     // geometric range with Earth rotation during the travel time
    double dts = 0;     // satellite clock incl. relativity
    double travel = 0;  // signal travel time, seconds
    double elevation = 0, azimuth = 0;
};

// Holds the scenario and all state of one generation. generateLog makes a fresh Generator for each
// log and calls run on it once.
class Generator {
  public:
    // Each stream is seeded with the scenario seed XORed with its own constant, so the four
    // sequences differ and a draw in one never moves another.
    explicit Generator(const Scenario& s)
        : sc_(s),
          orbitRng_(s.seed ^ 0x6F72626974ull),
          noiseRng_(s.seed ^ 0x6E6F697365ull),
          faultRng_(s.seed ^ 0x6661756C74ull),
          eventRng_(s.seed ^ 0x6576656E74ull) {}

    GeneratedLog run();

  private:
    void applyEvent(bool missingFirstSignal, std::vector<EpochSignal>& signals, double utcTow);

  public:
  private:
    // The code multipath of one satellite's signal (`key`) at a time of week. Its
    // period and phase come from the seed and the key alone, so the other draws of
    // the generator stay as they are.
    double multipath(int key, double tow) const {
        // An amplitude of zero or less turns multipath off without any draws.
        const double amplitude = sc_.quality.multipathAmplitude;
        if (amplitude <= 0) return 0;
        // A new Rng is built on each call, so the value depends only on seed, key and tow. With
        // period 200 s and tow 100 s the sine argument is pi plus phase.
        Rng draw(sc_.seed ^ (0x6D70ull << 32) ^ uint64_t(key));
        const double period = draw.uniform(120.0, 360.0);
        const double phase = draw.uniform(0.0, 2 * kPi);
        return amplitude * std::sin(2 * kPi * std::fmod(tow, period) / period + phase);
    }

    // Time: absolute GPS milliseconds of an epoch, seconds relative to the first.
    double relOfAbs(double absSeconds) const { return absSeconds - double(t0Ms_) / 1000.0; }
    // Splits absolute GPS milliseconds. 2100·604800000 + 5000 gives week 2100 and tow 5000 ms.
    void weekTow(int64_t absMs, uint16_t* week, uint32_t* towMs) const {
        *week = uint16_t(absMs / kWeekMs);
        *towMs = uint32_t(absMs % kWeekMs);
    }
    // The free-running clock is bias plus drift times elapsed time. With millisecond resets it is
    // stepped back by whole milliseconds; run uses the result as dtr and takes the true receive
    // time as T - dtr.
    double receiverClock(double tRel) const {
        const double free = sc_.clock.biasSeconds + sc_.clock.driftSecondsPerSecond * tRel;
        return free - 1e-3 * clockSteps(tRel);
    }
    // Whole milliseconds the steered clock has been stepped back by at tRel.
    double clockSteps(double tRel) const {
        if (!sc_.clock.millisecondResets) return 0;
        // Rounds the free clock to whole milliseconds. Bias 0.4 ms and drift 1e-7 s/s at tRel =
        // 2000 s give 0.6 ms, so one step and a steered clock of -0.4 ms; the offset never exceeds
        // half a millisecond.
        return std::round((sc_.clock.biasSeconds + sc_.clock.driftSecondsPerSecond * tRel) / 1e-3);
    }
    // Each dropout is the half-open window [start, start + length). The 1e-9 slack makes an epoch
    // at exactly start count and one at exactly the end not count, despite rounding in T.
    bool droppedOut(double tRel) const {
        for (const auto& [start, length] : sc_.quality.dropouts)
            if (tRel >= start - 1e-9 && tRel < start + length - 1e-9) return true;
        return false;
    }
    // The same window test, restricted to one measurement type; matches of other types are
    // ignored.
    bool signalDroppedOut(int signal, double tRel) const {
        for (const QualityFeatures::SignalDropout& d : sc_.quality.signalDropouts)
            if (d.signal == signal && tRel >= d.start - 1e-9 && tRel < d.start + d.length - 1e-9)
                return true;
        return false;
    }

    void buildConstellations();
    void selectKeplerSet(KeplerSatellite& sat, double tRel);
    GlonassSet& glonassSet(GlonassSatellite& sat, double tRel);
    // The first guess of the travel time comes from a neighbouring solution
    // when there is one: each iteration shrinks its error by about v/c.
    SatGeometry keplerGeometry(KeplerSatellite& sat, double tReceive, double tau = 0.075,
                               int iterations = 3);
    SatGeometry glonassGeometry(GlonassSatellite& sat, GlonassSet& set, double tReceive,
                                double tau = 0.075, int iterations = 3);
    template <class PosFn, class ClockFn>
    SatGeometry lightTime(double tReceive, PosFn position, ClockFn clock, double tau,
                          int iterations);

    void writeHeaderLines();
    void writeAlmanacs(int64_t absMs);
    bool emitBinary(std::vector<uint8_t> frame);
    void writeGarbage();

    // Held by reference, so the Scenario must outlive the Generator; generateLog keeps it alive
    // for the whole run.
    const Scenario& sc_;
    Rng orbitRng_, noiseRng_, faultRng_, eventRng_;
    // Absolute GPS milliseconds of epoch 0. run sets it before anything calls relOfAbs or
    // selectKeplerSet.
    int64_t t0Ms_ = 0;
    double latitude_ = 0, longitude_ = 0;
    Vec3 receiver_;
    // Overwritten from the scenario at the start of run.
    int leapSeconds_ = 18;
    // One quantized set of ionosphere parameters serves both the almanac frames and the delays in
    // the measurements, so the two agree.
    GpsIonoUtc iono_;
    std::vector<KeplerSatellite> gps_, galileo_;
    std::vector<GlonassSatellite> glonass_;
    // Time before which a satellite well below the mask need not be looked at
    // again (elevations change by well under a degree a minute).
    std::vector<double> nextCheck_ = std::vector<double>(3 * 64, -1e18);
    std::vector<Track> tracks_ =
        std::vector<Track>(3 * 64 * 32);  // (system * 64 + sat) * 32 + type
    // The log being built; it is moved into the result at the end of run.
    std::vector<uint8_t> out_;
    // Size of the text header. cutLog copies these bytes to the front of every piece.
    size_t headerBytes_ = 0;
    // One mark per epoch: its absolute GPS milliseconds and the output offset before that epoch's
    // almanac, ephemerides and measurements.
    std::vector<GeneratedLog::EpochMark> epochMarks_;
    LogSummary summary_;
};

// Draws in a fixed order from rng. Because buildConstellations and glonassSet share orbitRng_,
// adding or reordering a draw here changes every later satellite, including the GLONASS orbits.
KeplerSatellite makeKepler(Rng& rng, int prn, bool galileo, int plane, int slot,
                           int slotsPerPlane) {
    KeplerSatellite s;
    s.prn = prn;
    s.galileo = galileo;
    // Nominal semi-major axes in metres, each moved by up to ±20 km.
    double a = galileo ? 29600.318e3 : 26559.7e3;
    a += rng.uniform(-20e3, 20e3);
    s.sqrtA = std::sqrt(a);
    s.e = galileo ? rng.uniform(0.0001, 0.0008) : rng.uniform(0.001, 0.02);
    s.inclination = (galileo ? 56.0 : 55.0) * kDeg + rng.uniform(-0.8, 0.8) * kDeg;
    s.omega = rng.uniform(-kPi, kPi);
    int planes = galileo ? 3 : 6;
    // Planes spread evenly in node longitude; GPS plane 2 sits at 2·2π/6 + 0.35 rad.
    s.nodeLongitude = wrapAngle(plane * 2 * kPi / planes + 0.35);
    s.omegaDot = (galileo ? -5.2e-9 : -8.0e-9) + rng.uniform(-0.3e-9, 0.3e-9);
    s.deltaN = rng.uniform(3.5e-9, 5.5e-9);
    // Argument of latitude spaces the slots evenly within a plane and offsets each plane. The mean
    // anomaly is then set so that it plus the argument of perigee gives this value.
    double argumentOfLatitude =
        slot * 2 * kPi / slotsPerPlane + plane * (galileo ? 15.0 : 10.0) * kDeg;
    s.meanAnomaly = wrapAngle(argumentOfLatitude - s.omega);
    s.idot = rng.uniform(-4e-10, 4e-10);
    s.cuc = rng.uniform(-5e-6, 5e-6);
    s.cus = rng.uniform(-5e-6, 5e-6);
    s.crc = rng.uniform(100, 300);
    s.crs = rng.uniform(-100, 100);
    s.cic = rng.uniform(-1e-7, 1e-7);
    s.cis = rng.uniform(-1e-7, 1e-7);
    s.clockBias = rng.uniform(-4e-4, 4e-4);
    s.clockDrift = rng.uniform(-5e-12, 5e-12);
    s.tgd = rng.uniform(-1e-8, 1e-8);
    s.bgdE5a = rng.uniform(-5e-9, 5e-9);
    s.bgdE5b = rng.uniform(-5e-9, 5e-9);
    return s;
}

// 32 GPS satellites in 6 planes by (prn - 1) % 6, so PRNs 1, 7, 13, ... share plane 0. 24 Galileo
// satellites in 3 planes of 8 consecutive PRNs. Only GLONASS clock terms and accelerations are
// drawn here; their orbits are drawn in glonassSet when first used.
void Generator::buildConstellations() {
    for (int prn = 1; prn <= 32; ++prn) {
        int plane = (prn - 1) % 6, slot = (prn - 1) / 6;
        gps_.push_back(makeKepler(orbitRng_, prn, false, plane, slot, 6));
    }
    for (int prn = 1; prn <= 24; ++prn) {
        int plane = (prn - 1) / 8, slot = (prn - 1) % 8;
        galileo_.push_back(makeKepler(orbitRng_, prn, true, plane, slot, 8));
    }
    for (int slot = 1; slot <= 24; ++slot) {
        GlonassSatellite g;
        g.slot = slot;
        g.channel = kGlonassChannels[slot - 1];
        // Accelerations are whole steps of 2^-30 from -3 to 3, times 1000.
        for (double& a : g.acc) a = orbitRng_.integer(-3, 3) * std::ldexp(1.0, -30) * 1000.0;
        g.gammaN = orbitRng_.integer(-4, 4) * std::ldexp(1.0, -40);
        g.deltaTauN = orbitRng_.integer(-6, 6) * std::ldexp(1.0, -30);
        glonass_.push_back(std::move(g));
    }
}

// A new broadcast set every 7200 s, with toe in the middle of its interval. Absolute second 5·7200
// + 100 gives set 5 and toe at 39600 s. The early return keeps one set for the whole interval.
void Generator::selectKeplerSet(KeplerSatellite& s, double tRel) {
    double abs = double(t0Ms_) / 1000.0 + tRel;
    int64_t set = int64_t(std::floor(abs / 7200.0));
    if (set == s.set) return;
    s.set = set;
    int64_t toeAbs = set * 7200 + 3600;
    int week = int(toeAbs / 604800);
    double toe = double(toeAbs - int64_t(week) * 604800);
    double toeRel = relOfAbs(double(toeAbs));
    double mu = s.galileo ? kGalileoMu : kGpsMu;
    double a = s.sqrtA * s.sqrtA;
    // Mean motion from the semi-major axis, plus the drawn correction deltaN.
    double n = std::sqrt(mu / (a * a * a)) + s.deltaN;
    // Mean anomaly and inclination are carried from the first epoch to toe.
    double m0 = wrapAngle(s.meanAnomaly + n * toeRel);
    double omega0 =
        wrapAngle(s.nodeLongitude + (s.omegaDot - kEarthRotation) * toeRel + kEarthRotation * toe);
    double i0 = s.inclination + s.idot * toeRel;
    double af0 = s.clockBias + s.clockDrift * toeRel;
    s.toeRel = toeRel;
    if (!s.galileo) {
        GpsEphemerisParams p;
        p.prn = s.prn;
        p.week = week;
        p.l2Codes = 1;
        p.uraIndex = 0;
        // Low 8 bits of the set index, so consecutive sets carry different issue numbers.
        p.iodc = int(set & 0xFF);
        p.iode = int(set & 0xFF);
        p.tgd = s.tgd;
        p.toc = toe;
        p.af0 = af0;
        p.af1 = s.clockDrift;
        p.crs = s.crs, p.deltaN = s.deltaN, p.m0 = m0, p.cuc = s.cuc, p.e = s.e, p.cus = s.cus;
        p.sqrtA = s.sqrtA, p.toe = toe, p.cic = s.cic, p.omega0 = omega0, p.cis = s.cis, p.i0 = i0;
        p.crc = s.crc, p.omega = s.omega, p.omegaDot = s.omegaDot, p.idot = s.idot;
        // Geometry and the ephemeris frame both use the quantized parameters, never the raw ones.
        s.gpsEph = quantizeGps(p);
        s.orbit = orbitOf(s.gpsEph);
        s.af0 = s.gpsEph.af0, s.af1 = s.gpsEph.af1, s.af2 = s.gpsEph.af2;
    } else {
        GalileoEphemerisParams p;
        p.prn = s.prn;
        p.iodNav = int(set & 0x3FF);
        // Galileo week numbers run 1024 weeks behind GPS weeks.
        p.galileoWeek = week - 1024;
        p.toe = toe, p.toc = toe;
        p.m0 = m0, p.e = s.e, p.sqrtA = s.sqrtA, p.omega0 = omega0, p.i0 = i0, p.omega = s.omega;
        p.idot = s.idot, p.omegaDot = s.omegaDot, p.deltaN = s.deltaN;
        p.cuc = s.cuc, p.cus = s.cus, p.crc = s.crc, p.crs = s.crs, p.cic = s.cic, p.cis = s.cis;
        p.af0 = af0, p.af1 = s.clockDrift;
        p.ai0 = 60.0, p.ai1 = 0.1, p.ai2 = 0.0;
        p.bgdE5a = s.bgdE5a, p.bgdE5b = s.bgdE5b;
        s.galEph = quantizeGalileo(p);
        s.orbit = orbitOf(s.galEph);
        s.af0 = s.galEph.af0, s.af1 = s.galEph.af1, s.af2 = s.galEph.af2;
    }
}

// GLONASS sets: tb at the middle of each half hour of Moscow time. The first
// set comes from a Keplerian orbit; each later one is the previous broadcast
// state carried forward, so consecutive ephemerides describe one orbit.
GlonassSet& Generator::glonassSet(GlonassSatellite& g, double tRel) {
    double abs = double(t0Ms_) / 1000.0 + tRel;
    // Moscow time is GPS time minus the leap seconds plus three hours.
    double moscow = abs - leapSeconds_ + 10800.0;
    // The half-hour index of Moscow time; each set's tb is 900 s into its half hour.
    int64_t index = int64_t(std::floor(moscow / 1800.0));
    auto found = g.sets.find(index);
    if (found != g.sets.end()) return found->second;
    // Inverse of the index computation: gives tb of index i in seconds relative to the first
    // epoch.
    auto tbRelOf = [&](int64_t i) {
        return relOfAbs(double(i * 1800 + 900) + leapSeconds_ - 10800.0);
    };
    auto fill = [&](GlonassEphemerisParams p, int64_t i) {
        int64_t tbMoscow = i * 1800 + 900;
        int64_t day = tbMoscow / 86400;
        // tb as seconds of the Moscow day; the set at index 49 has tbMoscow 89100 s, day 1 and tb
        // 2700 s.
        int tb = int(tbMoscow - day * 86400);
        p.slot = g.slot;
        p.channel = g.channel;
        p.p1 = 30;
        // tk lies 900 s before tb, clamped at the start of the day.
        p.tk = std::max(0, tb - 900);
        // tbIndex counts 15-minute units of the day; tb 2700 s gives 3.
        p.tbIndex = tb / 900;
        // p2 alternates with the parity of the half-hour index.
        p.p2 = int(i & 1);
        p.bn = 0;
        p.leapSeconds = sc_.faults.noLeapSeconds ? 0 : leapSeconds_;
        p.gammaN = g.gammaN;
        p.deltaTauN = g.deltaTauN;
        p.ftIndex = 2;
        p.m = 1;
        // Days since 1 January 1980, the start of a four-year period (valid to 2100).
        p.nt = int((day + 5) % 1461) + 1;
        p.ax = g.acc[0], p.ay = g.acc[1], p.az = g.acc[2];
        return quantizeGlonass(p);
    };
    GlonassEphemerisParams p;
    // The first set: a Keplerian orbit turned into a position and velocity at tb.
    if (g.sets.empty()) {
        double tb = tbRelOf(index);
        int plane = (g.slot - 1) / 8, slot = (g.slot - 1) % 8;
        double a = 25510e3 + orbitRng_.uniform(-5e3, 5e3);
        double e = orbitRng_.uniform(0.0002, 0.0015);
        double inc = 64.8 * kDeg + orbitRng_.uniform(-0.3, 0.3) * kDeg;
        double omega = orbitRng_.uniform(-kPi, kPi);
        // The node includes Earth rotation over tb, which puts the state in the Earth-fixed frame
        // at tb.
        double node = wrapAngle(plane * 2 * kPi / 3 + 0.9 + (-6.7e-9 - kEarthRotation) * tb);
        double n = std::sqrt(kGlonassMu / (a * a * a));
        double u0 = slot * kPi / 4 + plane * 15 * kDeg;
        double m = wrapAngle(u0 - omega + n * tb);
        double ea = m;
        // Fixed-point iteration of Kepler's equation; with e at most 0.0015 it converges well
        // within 30 steps.
        for (int k = 0; k < 30; ++k) ea = m + e * std::sin(ea);
        double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(ea), std::cos(ea) - e);
        double r = a * (1 - e * std::cos(ea));
        double pp = a * (1 - e * e);
        double rp = r * std::cos(nu), rq = r * std::sin(nu);
        double vp = -std::sqrt(kGlonassMu / pp) * std::sin(nu),
               vq = std::sqrt(kGlonassMu / pp) * (e + std::cos(nu));
        double cO = std::cos(node), sO = std::sin(node), cw = std::cos(omega), sw = std::sin(omega);
        double ci = std::cos(inc), si = std::sin(inc);
        double px = cO * cw - sO * sw * ci, qx = -cO * sw - sO * cw * ci;
        double py = sO * cw + cO * sw * ci, qy = -sO * sw + cO * cw * ci;
        double pz = sw * si, qz = cw * si;
        p.x = px * rp + qx * rq, p.y = py * rp + qy * rq, p.z = pz * rp + qz * rq;
        double vx = px * vp + qx * vq, vy = py * vp + qy * vq, vz = pz * vp + qz * vq;
        // Inertial velocity becomes Earth-fixed by subtracting ω × r, which adds ω·y to vx and
        // subtracts ω·x from vy.
        p.vx = vx + kGlonassEarthRotation * p.y;
        p.vy = vy - kGlonassEarthRotation * p.x;
        p.vz = vz;
        p.tauN = orbitRng_.uniform(-2e-4, 2e-4);
    } else {
        // Sets are only ever asked for in time order.
        auto last = std::prev(g.sets.end());
        // Fills any skipped half hours first, so every set is propagated from the one before. With
        // last = 10 and index = 13, the recursive calls at just under each next half hour create
        // 11 and 12.
        while (last->first + 1 < index) {
            (void)glonassSet(g, last->second.tbRel + 1800.0 - 1.0);
            last = std::prev(g.sets.end());
        }
        const GlonassEphemerisParams& q = last->second.eph;
        GlonassState s;
        s.v = {q.x, q.y, q.z, q.vx, q.vy, q.vz};
        // The previous broadcast state is propagated 1800 s to this set's tb.
        s = glonassPropagate(s, {q.ax, q.ay, q.az}, 1800.0);
        p.x = s.v[0], p.y = s.v[1], p.z = s.v[2], p.vx = s.v[3], p.vy = s.v[4], p.vz = s.v[5];
        // Keeps the clock continuous: the model -tauN + gammaN·(t - tb) gives the same value at
        // the new tb from either set.
        p.tauN = q.tauN - q.gammaN * 1800.0;
        // Keep only the set before, for the signal's travel time.
        while (g.sets.size() > 1) g.sets.erase(g.sets.begin());
    }
    auto placed = g.sets.emplace(index, GlonassSet(fill(p, index), tbRelOf(index)));
    return placed.first->second;
}

// Iterates the signal travel time. Each pass takes the satellite position at tReceive - tau and
// rotates it by Earth rotation over tau into the frame at reception. It then takes the range and
// sets tau = rho / c. The clock is read once, at the final transmit time, after the last position
// call.
template <class PosFn, class ClockFn>
SatGeometry Generator::lightTime(double tReceive, PosFn position, ClockFn clock, double tau,
                                 int iterations) {
    Vec3 p;
    double rho = 0;
    for (int i = 0; i < iterations; ++i) {
        Vec3 s = position(tReceive - tau);
        double a = kEarthRotation * tau;
        p = {s.x * std::cos(a) + s.y * std::sin(a), -s.x * std::sin(a) + s.y * std::cos(a), s.z};
        rho = norm(p - receiver_);
        tau = rho / kC;
    }
    SatGeometry g;
    g.rho = rho;
    g.dts = clock(tReceive - tau);
    g.travel = tau;
    elevationAzimuth(latitude_, longitude_, receiver_, p, &g.elevation, &g.azimuth);
    return g;
}

SatGeometry Generator::keplerGeometry(KeplerSatellite& s, double tReceive, double tau,
                                      int iterations) {
    double eccentric = 0;
    // Shared by the two lambdas. The position call writes it and the clock call reads it for the
    // relativistic term, so the clock must be evaluated after a position, as lightTime does.
    return lightTime(
        tReceive, [&](double t) { return broadcastPosition(s.orbit, t - s.toeRel, &eccentric); },
        [&](double t) {
            double dt = t - s.toeRel;  // toc = toe
            return s.af0 + s.af1 * dt + s.af2 * dt * dt +
                   relativisticCorrection(s.orbit, eccentric);
        },
        tau, iterations);
}

// The GLONASS clock is -tauN plus gammaN times the time since tb of the given set.
SatGeometry Generator::glonassGeometry(GlonassSatellite&, GlonassSet& set, double tReceive,
                                       double tau, int iterations) {
    return lightTime(
        tReceive, [&](double t) { return set.orbit.position(t - set.tbRel); },
        [&](double t) { return -set.eph.tauN + set.eph.gammaN * (t - set.tbRel); }, tau,
        iterations);
}

// ------------------------------------------------------------ output

void Generator::writeGarbage() {
    // Writes between 1 and garbageMaxBytes items, using at least 1 as the upper bound.
    int n = faultRng_.integer(1, std::max(1, sc_.faults.garbageMaxBytes));
    for (int i = 0; i < n; ++i) {
        double u = faultRng_.uniform();
        if (u < 0.05) {
            // Stray brackets the reader rejects without touching what follows:
            // a short tag, a tag of 25 characters or more, a tag with a bad character.
            int kind = faultRng_.integer(0, 2);
            out_.push_back('[');
            // Kind 0 writes 0 to 2 letters, kind 1 writes 24 to 40, and kind 2 writes five with
            // byte 0x01 at position 2.
            int len = kind == 0   ? faultRng_.integer(0, 2)
                      : kind == 1 ? faultRng_.integer(24, 40)
                                  : 5;
            for (int k = 0; k < len; ++k)
                out_.push_back(kind == 2 && k == 2 ? 0x01
                                                   : uint8_t('A' + faultRng_.integer(0, 25)));
            out_.push_back(']');
        } else {
            uint8_t b;
            // Redraws until the byte is neither bracket, so random bytes never open or close a
            // tag.
            do b = uint8_t(faultRng_.next());
            while (b == '[' || b == ']');
            out_.push_back(b);
        }
    }
}

// Appends one frame and may damage it on the way. It returns false when a stray bracket, a bad
// checksum or a bad length went in; garbage in front does not count as damage. Each fault draw is
// made only when its fraction is positive, so a scenario without faults consumes no faultRng_
// draws here.
bool Generator::emitBinary(std::vector<uint8_t> frame) {
    const FaultOptions& f = sc_.faults;
    bool intact = true;
    if (f.garbageFraction > 0 && faultRng_.uniform() < f.garbageFraction) {
        writeGarbage();
        ++summary_.garbageStretches;
    }
    if (f.strayBracketFraction > 0 && faultRng_.uniform() < f.strayBracketFraction) {
        out_.push_back('[');
        intact = false;
        ++summary_.strayBracketFrames;
    }
    size_t tagLength = 0;
    while (tagLength < frame.size() && frame[tagLength] != ']') ++tagLength;
    ++tagLength;
    if (f.badChecksumFraction > 0 && faultRng_.uniform() < f.badChecksumFraction) {
        // Another valid hexadecimal checksum, so only the comparison fails.
        uint8_t* hex = frame.data() + frame.size() - 6;
        // Flips the character six bytes from the end between '0' and '1'.
        hex[0] = hex[0] == '0' ? '1' : '0';
        intact = false;
        ++summary_.badChecksumFrames;
    } else if (f.badLengthFraction > 0 && faultRng_.uniform() < f.badLengthFraction) {
        // After a bad length the reader scans the payload for "[", so only
        // frames without one are damaged this way: nothing after them is lost.
        if (std::find(frame.begin() + long(tagLength), frame.end(), uint8_t('[')) == frame.end()) {
            int choice = faultRng_.integer(0, 2);
            // One choice in three writes a length of 0 or 1; the others write 2049 to 65535.
            uint32_t bad = choice == 0 ? uint32_t(faultRng_.integer(0, 1))
                                       : uint32_t(faultRng_.integer(2049, 65535));
            frame[tagLength] = uint8_t(bad);
            frame[tagLength + 1] = uint8_t(bad >> 8);
            intact = false;
            ++summary_.badLengthFrames;
        }
    }
    // The frame is appended whole, damaged or not.
    out_.insert(out_.end(), frame.begin(), frame.end());
    ++summary_.framesWritten;
    return intact;
}

// Writes the product and version lines, and optional command echoes each followed by a bare
// "[OK]". A long greeting line is written only when longTextLineLength is 0 or more.
void Generator::writeHeaderLines() {
    appendTextLine(out_, "[PRODUCTINFO]", sc_.productInfo);
    appendTextLine(out_, "[VERSION]", sc_.versionInfo);
    if (sc_.commandEchoes) {
        appendTextLine(out_, "[TRACKELEVMASK]", "10");
        const char* ok = "[OK]";
        out_.insert(out_.end(), ok, ok + 4);
        appendTextLine(out_, "[NAVELEVMASK]", "10");
        out_.insert(out_.end(), ok, ok + 4);
        appendTextLine(out_, "[OUTPUT]", "MEAS1B,EPHEM1B,ALM1B,PVT1B");
        out_.insert(out_.end(), ok, ok + 4);
    }
    if (sc_.faults.longTextLineLength >= 0) {
        std::string text;
        text.reserve(size_t(sc_.faults.longTextLineLength));
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;:-_=+";
        for (int i = 0; i < sc_.faults.longTextLineLength; ++i)
            text.push_back(kChars[faultRng_.integer(0, int(sizeof(kChars)) - 2)]);
        appendTextLine(out_, "[GREETING]", text);
        // A line too short to hold its two length bytes runs into the next
        // line; this harmless echo takes that hit instead of a frame.
        appendTextLine(out_, "[ANTENNAHEIGHT]", "0.000");
    }
}

// Writes the GPS almanac and, when enabled, the GLONASS almanac, both stamped with this epoch's
// time. toa is the time of week rounded down to a multiple of 4096 s, so tow 10000 s gives toa
// 8192. The elements are carried to toa the same way selectKeplerSet does.
void Generator::writeAlmanacs(int64_t absMs) {
    MessageHeader h;
    weekTow(absMs, &h.week, &h.timeOfWeekMs);
    h.version = 0;
    GpsAlmanacMessage alm;
    alm.header = h;
    int week = int(absMs / kWeekMs);
    double tow = double(absMs % kWeekMs) / 1000.0;
    int toa = int(tow / 4096.0) * 4096;
    alm.referenceWeek = week;
    alm.referenceToa = uint32_t(toa);
    double toaRel = relOfAbs(double(week) * 604800.0 + toa);
    for (int i = 0; i < 32; ++i) {
        const KeplerSatellite& s = gps_[size_t(i)];
        GpsAlmanacPage& p = alm.pages[size_t(i)];
        double a = s.sqrtA * s.sqrtA;
        double n = std::sqrt(kGpsMu / (a * a * a)) + s.deltaN;
        p.svId = s.prn;
        p.e = s.e;
        p.toa = toa;
        // Stored relative to 0.3·pi rad.
        p.deltaI = s.inclination - 0.3 * kPi;
        p.omegaDot = s.omegaDot;
        p.sqrtA = s.sqrtA;
        p.omega0 = wrapAngle(s.nodeLongitude + (s.omegaDot - kEarthRotation) * toaRel +
                             kEarthRotation * toa);
        p.omega = s.omega;
        p.m0 = wrapAngle(s.meanAnomaly + n * toaRel);
        p.af0 = s.clockBias;
        p.af1 = 0;
    }
    alm.ionoUtc = iono_;
    alm.ionoUtc.tot = toa;
    alm.ionoUtc.wnt = week;
    // The future leap count equals the current one, so the announced change at week + 10, day 7
    // changes nothing.
    alm.ionoUtc.wnlsf = week + 10;
    alm.ionoUtc.dn = 7;
    alm.ionoUtc.leapSeconds = sc_.faults.noLeapSeconds ? 0 : leapSeconds_;
    alm.ionoUtc.leapSecondsFuture = alm.ionoUtc.leapSeconds;
    emitBinary(encodeGpsAlmanac(alm));
    if (!sc_.glonass) return;
    GlonassAlmanacMessage g;
    g.header = h;
    g.withStrings = sc_.glonassAlmanacWithStrings;
    int64_t moscowDay =
        int64_t(std::floor((double(absMs) / 1000.0 - leapSeconds_ + 10800.0) / 86400.0));
    // Same day-in-four-year-period formula as nt in glonassSet.
    g.dayNumber = int((moscowDay + 5) % 1461) + 1;
    g.tauC = 9.3e-9;
    for (int i = 0; i < 24; ++i)
        g.slots[size_t(i)] = {glonass_[size_t(i)].slot, glonass_[size_t(i)].channel};
    emitBinary(encodeGlonassAlmanac(g));
}

// The first signal of a system: the one a satellite is listed by.
bool isFirstSignal(int system, int measType) {
    return measType == (system == kGps ? kSigGpsL1CA : system == kGlo ? kSigGloG1CA : kSigGalE1BC);
}

// Applies one event to one signal, chosen with eventRng_. A phase outlier can hit any signal. A
// missing first signal hits only a satellite that keeps another signal, and that signal is erased.
// With no candidates nothing is drawn and nothing enters the summary.
void Generator::applyEvent(bool missingFirstSignal, std::vector<EpochSignal>& signals,
                           double utcTow) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < signals.size(); ++i) {
        const EpochSignal& es = signals[i];
        if (!missingFirstSignal) {
            candidates.push_back(i);
            continue;
        }
        // Only a satellite that keeps another signal: it stays in the log.
        const bool others = std::any_of(signals.begin(), signals.end(), [&](const EpochSignal& o) {
            return o.system == es.system && o.sat == es.sat && &o != &es;
        });
        if (isFirstSignal(es.system, es.signal.measType) && others) candidates.push_back(i);
    }
    if (candidates.empty()) return;
    const size_t chosen = candidates[size_t(eventRng_.integer(0, int(candidates.size()) - 1))];
    EpochSignal& es = signals[chosen];
    // "GRE"[system] gives the system letter, using the System value as the index.
    const InjectedSlip event{utcTow, "GRE"[es.system], es.sat, es.signal.measType};
    if (missingFirstSignal) {
        summary_.missingFirstSignals.push_back(event);
        signals.erase(signals.begin() + std::ptrdiff_t(chosen));
    } else {
        summary_.phaseOutliers.push_back(event);
        es.signal.carrierPhase += sc_.quality.outlierCycles;
    }
}

// Sets up time, position and ionosphere, builds the satellites and writes the header. It then
// writes each epoch's frames and finally may cut the last measurement frame, fills the summary
// lists and returns the log.
GeneratedLog Generator::run() {
    const Scenario& s = sc_;
    leapSeconds_ = s.leapSeconds;
    t0Ms_ = int64_t(s.startWeek) * kWeekMs + int64_t(std::llround(s.startTowSeconds * 1000.0));
    // The interval is at least 1 ms.
    int64_t intervalMs = std::max<int64_t>(1, std::llround(s.intervalSeconds * 1000.0));
    // Duration divided by interval, at least one epoch. The 1e-9 keeps 10 s at 1 s from flooring
    // to 9 when the quotient comes out just below 10.
    int64_t epochs = std::max<int64_t>(
        1, int64_t(std::floor(s.durationSeconds * 1000.0 / double(intervalMs) + 1e-9)));
    latitude_ = s.latitudeDeg * kDeg;
    longitude_ = s.longitudeDeg * kDeg;
    receiver_ = receiverGeodeticToEcef(latitude_, longitude_, s.heightM);
    GpsIonoUtc iono;
    iono.alpha = {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8};
    iono.beta = {90112.0, 0.0, -196608.0, -65536.0};
    iono.a0 = 1.8626e-9;
    iono.a1 = 8.8818e-16;
    iono_ = quantizeIonoUtc(iono);
    // Format 0 carries GPS only, so GLONASS and Galileo are turned off for it.
    int format = std::clamp(s.measurementFormat, 0, 3);
    bool useGlonass = s.glonass && format != 0;
    bool useGalileo = s.galileo && format != 0;

    buildConstellations();
    // Capacity estimate of 1200 bytes an epoch plus room for the header and the almanacs.
    out_.reserve(size_t(epochs) * 1200 + 16384);

    LogSummary& sum = summary_;
    sum.startWeek = int(t0Ms_ / kWeekMs);
    sum.startTow = double(t0Ms_ % kWeekMs) / 1000.0;
    int64_t lastMs = t0Ms_ + (epochs - 1) * intervalMs;
    sum.endWeek = int(lastMs / kWeekMs);
    sum.endTow = double(lastMs % kWeekMs) / 1000.0;
    sum.interval = double(intervalMs) / 1000.0;
    sum.measurementFormat = format;
    sum.leapSeconds = leapSeconds_;
    // The log only carries leap seconds through the almanacs, so it has them only when almanacs
    // are written and not zeroed.
    sum.leapSecondsInLog = s.writeAlmanacs && !s.faults.noLeapSeconds;
    sum.latitudeDeg = s.latitudeDeg, sum.longitudeDeg = s.longitudeDeg, sum.heightM = s.heightM;
    sum.x = receiver_.x, sum.y = receiver_.y, sum.z = receiver_.z;
    for (int k : kGlonassChannels) sum.glonassChannels.push_back(k);

    writeHeaderLines();
    headerBytes_ = out_.size();

    // One-epoch events, drawn from a stream of their own so that a log without
    // them keeps its bytes: epoch index -> true for a missing first signal,
    // false for a phase outlier. They stay clear of the log's first and last tenth.
    std::multimap<int64_t, bool> events;
    // With 100 epochs, events fall between epochs 10 and 89. A one-epoch log still has the window
    // 0 to 0.
    const int64_t firstEventEpoch = epochs / 10, lastEventEpoch = epochs - 1 - epochs / 10;
    for (const auto& [count, missing] : {std::pair{s.quality.missingFirstSignals, true},
                                         std::pair{s.quality.phaseOutliers, false}}) {
        for (int i = 0; i < count && lastEventEpoch >= firstEventEpoch; ++i)
            events.emplace(eventRng_.integer(int(firstEventEpoch), int(lastEventEpoch)), missing);
    }

    // Per system: satellites logged, satellites with an ephemeris written, and measurement types
    // logged, all for the summary.
    std::set<int> observed[3], withEphemeris[3], signalsSeen[3];
    std::map<int, int64_t> sentSet;  // satellite key -> broadcast set last sent
    std::map<int, double> sentAt;    // satellite key -> when it was last logged
    // Far in the past, so the first epoch always gets almanacs when they are enabled.
    double lastAlmanac = -1e18;
    // Where the last measurement frame, with any garbage before it, starts and how long it is;
    // used by the final cut.
    size_t lastMeasOffset = 0, lastMeasSize = 0;
    int lastMeasEpoch = -1;
    int64_t lastMeasCounts[3] = {0, 0, 0};
    bool lastMeasIntact = false;
    std::vector<EpochSignal> signals;
    std::vector<std::vector<uint8_t>> ephemerisFrames;
    std::vector<int> ephemerisSystems;
    std::vector<bool> ephemerisRepeated;
    const double mask = s.elevationMaskDeg * kDeg;

    for (int64_t e = 0; e < epochs; ++e) {
        int64_t absMs = t0Ms_ + e * intervalMs;
        double T = double(absMs - t0Ms_) / 1000.0;
        MessageHeader header;
        weekTow(absMs, &header.week, &header.timeOfWeekMs);
        // The mark is taken before this epoch's almanacs, so a cut piece starting here begins with
        // them.
        epochMarks_.push_back({absMs, out_.size()});
        if (s.writeAlmanacs && T - lastAlmanac >= s.almanacRepeatSeconds - 1e-9) {
            writeAlmanacs(absMs);
            lastAlmanac = T;
        }
        const bool dropped = droppedOut(T);
        // A reset counts when the whole-millisecond step count differs from the previous epoch's.
        if (e > 0 && clockSteps(T) != clockSteps(T - double(intervalMs) / 1000.0))
            ++sum.clockResets;
        double dtr = receiverClock(T);
        // Geometry is evaluated at tr, the epoch time corrected for the receiver clock offset.
        double tr = T - dtr;
        signals.clear();
        ephemerisFrames.clear();
        ephemerisSystems.clear();
        ephemerisRepeated.clear();
        double utcTow = double(absMs % kWeekMs) / 1000.0;

        // Forms the terms shared by all signals of one satellite, then one EpochSignal per
        // configured type. before and after lie 1 s apart, so their difference is a range rate in
        // m/s.
        auto addSatellite = [&](int system, int sat, int channel, const std::vector<uint8_t>& types,
                                const SatGeometry& g, const SatGeometry& before,
                                const SatGeometry& after, double groupL1, double bgdA, double bgdB,
                                double deltaTau) {
            double ionoL1 = kC * klobucharDelay(iono_.alpha, iono_.beta, latitude_, longitude_,
                                                g.azimuth, g.elevation, utcTow);
            double tropo = troposphereDelay(latitude_, s.heightM, g.elevation);
            double clockTerm = kC * (dtr - g.dts);
            // Range rate minus satellite clock rate, plus receiver drift in m/s; the Doppler is
            // its negative over the wavelength.
            double rate = ((after.rho - kC * after.dts) - (before.rho - kC * before.dts)) +
                          kC * s.clock.driftSecondsPerSecond;
            double sinEl = std::sin(g.elevation);
            // Code noise grows as 1/sin(elevation), clipped at 3. At 30 degrees it is doubled, and
            // below about 19.5 degrees it is tripled.
            double noiseScale =
                s.quality.flatCodeNoise ? 1.0 : std::min(3.0, 1.0 / std::max(0.2, sinEl));
            for (size_t k = 0; k < types.size(); ++k) {
                int type = types[k];
                double f = loggenCarrierFrequency(type, channel);
                double lambda = kC / f;
                // (f_L1/f)^2 scales the L1 ionospheric delay and the group delays to this carrier;
                // it is 1 on L1.
                double ratio = (kGpsL1 / f) * (kGpsL1 / f);
                double group = 0;
                if (system == kGps) group = kC * groupL1 * ratio;
                if (system == kGal) {
                    if (type == kSigGalE5a)
                        group = kC * bgdA * ratio;
                    else
                        group = kC * bgdB * ratio;
                }
                // Only GLONASS G2 signals carry deltaTau as a group delay.
                if (system == kGlo && (type == kSigGloG2CA || type == kSigGloG2P))
                    group = kC * deltaTau;
                double iono = ionoL1 * ratio;
                int key = (system * 64 + sat) * 32 + type;
                Track& track = tracks_[size_t(key)];
                // A dropped-out signal is left out of this epoch and unlocked, so it comes back
                // with a new lock count and ambiguity.
                if (signalDroppedOut(type, T)) {
                    track.locked = false;
                    continue;
                }
                // No slip goes into an epoch that is not logged: it could not be told apart
                // from the next one.
                bool slip = track.locked && noiseRng_.uniform() < s.slipProbability && !dropped;
                if (slip) sum.slips.push_back({utcTow, "GRE"[system], sat, type});
                double codeNoise =
                    s.pseudorangeNoise * noiseScale * noiseRng_.gaussian() + multipath(key, utcTow);
                double phaseNoise = 0.003 * noiseRng_.gaussian();
                double dopplerNoise = 0.02 * noiseRng_.gaussian();
                double pr = g.rho + clockTerm + group + iono + tropo + codeNoise;
                // The ionosphere advances the phase, so it enters with the opposite sign to the
                // code.
                double phaseNoAmbiguity = (g.rho + clockTerm - iono + tropo) / lambda + phaseNoise;
                if (!track.locked || slip) {
                    // On a slip the new count is the old one plus 1 to 15 modulo 16, so it always
                    // differs. On a fresh lock any count from 0 to 15 may come.
                    int lock = track.locked ? (track.lock + noiseRng_.integer(1, 15)) % 16
                                            : noiseRng_.integer(0, 15);
                    track.lock = lock;
                    // Chosen so phase minus range over wavelength stays near zero,
                    // well inside what the packed fine-phase field holds.
                    track.ambiguity = std::nearbyint(pr / lambda - phaseNoAmbiguity) +
                                      noiseRng_.integer(-400, 400);
                    track.locked = true;
                }
                EpochSignal es;
                es.system = system;
                es.sat = sat;
                MeasSignal& m = es.signal;
                m.measType = uint8_t(type);
                m.wavelength = lambda;
                m.pseudorange = pr;
                // Phase in cycles with the lock's integer ambiguity added.
                m.carrierPhase = phaseNoAmbiguity + track.ambiguity;
                m.hasDoppler = s.includeDoppler;
                m.doppler = s.includeDoppler ? -rate / lambda + dopplerNoise : 0.0;
                // 32 + 18·sin(elevation) plus noise, so about 50 at the zenith. Offsets are
                // applied per signal type, and the value is clamped to 0–63 after rounding.
                double cn0 = 32.0 + 18.0 * sinEl + noiseRng_.gaussian();
                if (type == kSigGpsL2P || type == kSigGloG2P || type == kSigGloG1P ||
                    type == kSigGpsL1P)
                    cn0 -= 6;
                if (type == kSigGpsL2C || type == kSigGloG2CA) cn0 -= 3;
                if (type == kSigGpsL5 || type == kSigGalE5a || type == kSigGalE5b ||
                    type == kSigGalE5AltBoc)
                    cn0 += 2;
                m.cn0 = uint8_t(std::clamp(std::nearbyint(cn0), 0.0, 63.0));
                m.lockCount = uint8_t(track.lock);
                signals.push_back(es);
            }
        };
        // Unlocks every type of the satellite. Far enough below the mask it also defers the next
        // look: with a 10 degree mask and 2 degrees elevation, below is 3 and the satellite is
        // skipped for 360 s.
        auto dropTracks = [&](int system, int sat, double elevation) {
            // Two minutes per degree below the mask, less five degrees of margin.
            double below = (mask - elevation) / kDeg - 5.0;
            if (below > 0) nextCheck_[size_t(system * 64 + sat)] = T + 120.0 * below;
            for (int type = 0; type < 32; ++type)
                tracks_[size_t((system * 64 + sat) * 32 + type)].locked = false;
        };
        // Queues an ephemeris frame when the satellite's set is new or a repeat is due; makeFrame
        // runs only then. sentSet and sentAt are updated even when ephemerides are not written, so
        // repeat timing does not depend on that option.
        auto noteEphemeris = [&](int system, int sat, int64_t set, auto makeFrame) {
            int key = system * 64 + sat;
            auto it = sentSet.find(key);
            const bool known = it != sentSet.end() && it->second == set;
            // Receivers log a broadcast ephemeris again now and then, unchanged.
            const bool repeat = known && s.ephemerisRepeatSeconds > 0 &&
                                T - sentAt[key] >= s.ephemerisRepeatSeconds - 1e-9;
            if (known && !repeat) return;
            sentSet[key] = set;
            sentAt[key] = T;
            if (!s.writeEphemerides) return;
            ephemerisFrames.push_back(makeFrame());
            ephemerisSystems.push_back(system);
            ephemerisRepeated.push_back(repeat);
            withEphemeris[system].insert(sat);
        };

        // A GPS or Galileo satellite above the mask at `tr`: its geometry then and half a
        // second either side. Below the mask its tracks are dropped and false returned.
        auto keplerInView = [&](int system, KeplerSatellite& sat, SatGeometry& g,
                                SatGeometry& before, SatGeometry& after) {
            // Deferred by dropTracks; nothing is drawn for this satellite until then.
            if (T < nextCheck_[size_t(system * 64 + sat.prn)]) return false;
            selectKeplerSet(sat, tr);
            Vec3 quick = broadcastPosition(sat.orbit, tr - sat.toeRel);
            double el, az;
            elevationAzimuth(latitude_, longitude_, receiver_, quick, &el, &az);
            // The quick position ignores light time, so a margin of 0.02 rad decides whether the
            // full geometry is worth computing. Its elevation then settles against the mask.
            if (el > mask - 0.02) g = keplerGeometry(sat, tr);
            if (el <= mask - 0.02 || g.elevation < mask) {
                dropTracks(system, sat.prn, el);
                return false;
            }
            // One iteration is enough for the neighbouring times because they start from g's
            // travel time.
            before = keplerGeometry(sat, tr - 0.5, g.travel, 1);
            after = keplerGeometry(sat, tr + 0.5, g.travel, 1);
            return true;
        };

        MessageHeader ephHeader = header;
        // Ephemeris frames carry version 1 in their header.
        ephHeader.version = 1;
        if (s.gps) {
            for (KeplerSatellite& sat : gps_) {
                SatGeometry g, before, after;
                if (!keplerInView(kGps, sat, g, before, after)) continue;
                noteEphemeris(kGps, sat.prn, sat.set,
                              [&] { return encodeGpsEphemeris(ephHeader, sat.gpsEph); });
                addSatellite(kGps, sat.prn, 0, s.gpsSignals, g, before, after, sat.gpsEph.tgd, 0, 0,
                             0);
            }
        }
        if (useGlonass) {
            for (GlonassSatellite& sat : glonass_) {
                if (T < nextCheck_[size_t(kGlo * 64 + sat.slot)]) continue;
                GlonassSet& set = glonassSet(sat, tr);
                Vec3 quick = set.orbit.position(tr - set.tbRel);
                double el, az;
                elevationAzimuth(latitude_, longitude_, receiver_, quick, &el, &az);
                SatGeometry g;
                if (el > mask - 0.02) g = glonassGeometry(sat, set, tr);
                if (el <= mask - 0.02 || g.elevation < mask) {
                    dropTracks(kGlo, sat.slot, el);
                    continue;
                }
                SatGeometry before = glonassGeometry(sat, set, tr - 0.5, g.travel, 1),
                            after = glonassGeometry(sat, set, tr + 0.5, g.travel, 1);
                // tb values of consecutive sets are 1800 s apart, so the floored tbRel is distinct
                // per set and works as its set key.
                int64_t setIndex = int64_t(std::floor(set.tbRel));
                noteEphemeris(kGlo, sat.slot, setIndex,
                              [&] { return encodeGlonassEphemeris(ephHeader, set.eph); });
                addSatellite(kGlo, sat.slot, sat.channel, s.glonassSignals, g, before, after, 0, 0,
                             0, set.eph.deltaTauN);
            }
        }
        if (useGalileo) {
            for (KeplerSatellite& sat : galileo_) {
                SatGeometry g, before, after;
                if (!keplerInView(kGal, sat, g, before, after)) continue;
                noteEphemeris(kGal, sat.prn, sat.set, [&] {
                    GalileoEphemerisParams p = sat.galEph;
                    // Each frame carries the current time of week, so a repeated frame differs
                    // from the first one only there.
                    p.transmitTow = int(header.timeOfWeekMs / 1000);
                    return encodeGalileoEphemeris(ephHeader, p);
                });
                addSatellite(kGal, sat.prn, 0, s.galileoSignals, g, before, after, 0,
                             sat.galEph.bgdE5a, sat.galEph.bgdE5b, 0);
            }
        }

        // Ephemerides go out before this epoch's measurement frame, in the order the satellites
        // were visited.
        for (size_t i = 0; i < ephemerisFrames.size(); ++i) {
            emitBinary(std::move(ephemerisFrames[i]));
            ConstellationSummary& cs = ephemerisSystems[i] == kGps   ? sum.gps
                                       : ephemerisSystems[i] == kGlo ? sum.glonass
                                                                     : sum.galileo;
            ++cs.ephemerides;
            if (!ephemerisRepeated[i]) ++cs.distinctEphemerides;
        }

        // Events are applied only to logged epochs; an event drawn for a dropped epoch leaves no
        // trace in the summary.
        if (!dropped) {
            for (auto [event, end] = events.equal_range(e); event != end; ++event)
                applyEvent(event->second, signals, utcTow);
        }
        if (dropped) ++sum.droppedEpochs;
        if (!s.faults.noMeasurements && !dropped) {
            MeasurementMessage msg;
            msg.header = header;
            msg.header.version = uint8_t(format);
            // Constellation codes per System value: GPS 0, GLONASS 3, Galileo 1.
            static const int32_t kConst[3] = {0, 3, 1};
            // Starting payload size; format 0 has four bytes more.
            size_t payload = 7 + 1 + (format == 0 ? 4 : 0);
            int blocks = 0;
            int64_t counts[3] = {0, 0, 0};
            for (const EpochSignal& es : signals) {
                // Signals of one satellite are adjacent in signals, so a change of satellite or
                // constellation starts a new satellite block.
                bool newSat = msg.satellites.empty() || msg.satellites.back().satId != es.sat ||
                              msg.satellites.back().constellation != kConst[es.system];
                // Each signal costs 15 bytes in format 0. In the other formats it costs 8, plus 5
                // or 6 (6 in format 3) when it opens a new satellite.
                size_t cost = format == 0 ? 15 : 8 + (newSat ? (format == 3 ? 6 : 5) : 0);
                // Packing stops at the first signal that would pass kMaxPayload or a 256th block;
                // the rest of the epoch's signals are left out.
                if (payload + cost > kMaxPayload || blocks == 255) break;
                // A satellite holds at most 15 signals; further ones are skipped, but packing goes
                // on with the next signal.
                if (!newSat && msg.satellites.back().signals.size() == 15) continue;
                if (newSat) {
                    MeasSatellite ms;
                    ms.constellation = kConst[es.system];
                    ms.satId = uint8_t(es.sat);
                    msg.satellites.push_back(ms);
                }
                msg.satellites.back().signals.push_back(es.signal);
                payload += cost;
                ++blocks;
                ++counts[es.system];
                observed[es.system].insert(es.sat);
                signalsSeen[es.system].insert(es.signal.measType);
            }
            // An epoch within 1e-6 s of a listed start gets its header time moved forward by that
            // many seconds; the geometry stays as it was.
            for (const auto& [start, ahead] : s.faults.datedAhead)
                if (std::fabs(T - start) < 1e-6)
                    weekTow(absMs + int64_t(std::llround(ahead * 1000)), &msg.header.week,
                            &msg.header.timeOfWeekMs);
            // Taken before emitBinary, so lastMeasSize also covers any garbage written in front of
            // the frame.
            lastMeasOffset = out_.size();
            bool intact = emitBinary(encodeMeasurement(msg));
            // Garbage may have gone in front of the frame.
            lastMeasSize = out_.size() - lastMeasOffset;
            lastMeasEpoch = int(e);
            lastMeasIntact = intact;
            ConstellationSummary* cs[3] = {&sum.gps, &sum.glonass, &sum.galileo};
            for (int k = 0; k < 3; ++k) {
                cs[k]->observations += counts[k];
                if (intact) cs[k]->intactObservations += counts[k];
                lastMeasCounts[k] = counts[k];
            }
            ++sum.epochs;
            if (intact) {
                ++sum.intactEpochs;
            } else {
                sum.damagedEpochs.push_back(int(e));
                sum.damagedEpochTows.push_back(double(header.timeOfWeekMs) / 1000.0);
            }
        }
        // Position frames follow pvtEvery regardless of dropouts; they report the scenario
        // position unchanged.
        if (s.writePvt && s.pvtEvery > 0 && e % s.pvtEvery == 0) {
            PvtMessage pvt;
            pvt.header = header;
            pvt.header.version = uint8_t(std::clamp(s.pvtVersion, 0, 5));
            pvt.latitudeDeg = s.latitudeDeg;
            pvt.longitudeDeg = s.longitudeDeg;
            pvt.height = s.heightM;
            emitBinary(encodePvt(pvt));
        }
    }

    // Keeps from 9 bytes into the frame up to one byte short of its end, after skipping any
    // garbage before its '['. Everything written after it is removed.
    if (s.faults.cutLastFrame && lastMeasEpoch >= 0) {
        // End the log inside the last measurement frame; what came after it goes.
        size_t frameStart = lastMeasOffset;
        while (frameStart < lastMeasOffset + lastMeasSize && out_[frameStart] != '[') ++frameStart;
        size_t frameEnd = lastMeasOffset + lastMeasSize;
        size_t frameLength = frameEnd - frameStart;
        size_t keep = frameStart + size_t(faultRng_.integer(9, int(frameLength) - 1));
        // At most the position frame of the same epoch follows the last measurement frame, so one
        // frame is uncounted.
        if (out_.size() > frameEnd) --sum.framesWritten;  // the position frame after it
        out_.resize(keep);
        sum.truncated = true;
        // A frame already counted as damaged needs no change; an intact one moves to the damaged
        // lists, and its observations leave the intact totals.
        if (lastMeasIntact) {
            --sum.intactEpochs;
            sum.damagedEpochs.push_back(lastMeasEpoch);
            sum.damagedEpochTows.push_back(sum.endTow);
            ConstellationSummary* cs[3] = {&sum.gps, &sum.glonass, &sum.galileo};
            for (int k = 0; k < 3; ++k) cs[k]->intactObservations -= lastMeasCounts[k];
        }
    }

    // Satellite lists come out sorted from the sets. Signals keep the configured order, but only
    // those actually logged are listed.
    ConstellationSummary* cs[3] = {&sum.gps, &sum.glonass, &sum.galileo};
    for (int k = 0; k < 3; ++k) {
        cs[k]->satellites.assign(observed[k].begin(), observed[k].end());
        cs[k]->satellitesWithEphemeris.assign(withEphemeris[k].begin(), withEphemeris[k].end());
        const std::vector<uint8_t>& configured = k == kGps   ? s.gpsSignals
                                                 : k == kGlo ? s.glonassSignals
                                                             : s.galileoSignals;
        for (uint8_t t : configured)
            if (signalsSeen[k].count(t)) cs[k]->signals.push_back(t);
    }
    // Identity as a reader takes it from the text lines.
    auto tokens = [](const std::string& text) {
        std::vector<std::string> out;
        std::string cur;
        for (char c : text) {
            if (c == ',' || c == ' ') {
                if (!cur.empty()) out.push_back(cur);
                cur.clear();
            } else if (c != '"') {
                cur.push_back(c);
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    };
    std::vector<std::string> product = tokens(s.productInfo), version = tokens(s.versionInfo);
    if (!product.empty()) sum.receiverType = product[0];
    if (product.size() > 1) sum.receiverSerial = product[1];
    // The version is the third token, and only when the first token is NAV.
    if (version.size() > 2 && version[0] == "NAV") sum.receiverVersion = version[2];
    sum.bytes = int64_t(out_.size());
    GeneratedLog log;
    log.summary = std::move(summary_);
    log.bytes = std::move(out_);
    log.headerBytes = headerBytes_;
    log.epochMarks = std::move(epochMarks_);
    // A cut log may end inside its last frame: nothing after it starts there.
    while (!log.epochMarks.empty() && log.epochMarks.back().offset > log.bytes.size())
        log.epochMarks.pop_back();
    return log;
}

}  // namespace

// Builds a fresh Generator on the scenario and returns its single run.
GeneratedLog generateLog(const Scenario& scenario) {
    Generator generator(scenario);
    return generator.run();
}

// Cuts the log at each epoch, except the first, whose GPS milliseconds are a multiple of `every`.
// The previous piece ends there; the next begins at the earliest epoch no more than `overlap`
// before it. At a 1 s interval, every = 10 s and overlap = 2 s, the piece after the 10 s boundary
// starts at the 8 s epoch. Each piece gets the header bytes in front.
std::vector<std::vector<uint8_t>> cutLog(const GeneratedLog& log, double everySeconds,
                                         double overlapSeconds) {
    const int64_t every = std::max<int64_t>(1, std::llround(everySeconds * 1000.0));
    const int64_t overlap = std::max<int64_t>(0, std::llround(overlapSeconds * 1000.0));
    // Each log's span [start, end) in bytes, found from the epochs that open it.
    std::vector<std::pair<size_t, size_t>> spans;
    size_t start = log.headerBytes;
    for (size_t e = 1; e < log.epochMarks.size(); ++e) {
        const int64_t time = log.epochMarks[e].gpsMilliseconds;
        // Only boundary epochs close a piece; the others stay inside it.
        if (time % every != 0) continue;
        spans.push_back({start, log.epochMarks[e].offset});
        start = log.epochMarks[e].offset;
        // The next log repeats the epochs of the overlap.
        for (size_t back = e;
             back > 0 && log.epochMarks[back - 1].gpsMilliseconds >= time - overlap; --back)
            start = log.epochMarks[back - 1].offset;
    }
    // The last piece runs to the end of the log, cut or not.
    spans.push_back({start, log.bytes.size()});
    std::vector<std::vector<uint8_t>> logs;
    for (const auto& [from, to] : spans) {
        std::vector<uint8_t> bytes(log.bytes.begin(), log.bytes.begin() + long(log.headerBytes));
        bytes.insert(bytes.end(), log.bytes.begin() + long(from), log.bytes.begin() + long(to));
        logs.push_back(std::move(bytes));
    }
    return logs;
}

}  // namespace obsforge
