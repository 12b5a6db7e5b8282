#include "qc/quality_check.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "receiver/gps_time.h"

namespace obsforge {

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kDegree = kPi / 180.0;
constexpr double kWeek = 604800.0;
constexpr double kNever = -std::numeric_limits<double>::infinity();
constexpr double kL1 = 1575.42e6, kL2 = 1227.60e6, kL5 = 1176.45e6;
constexpr double kE5b = 1207.14e6, kE5 = 1191.795e6;
// Geometry is computed on a fixed grid of times this far apart and interpolated
// in between; the grid, not the epochs, fixes where the orbits are evaluated, so
// every reader of the same log gets the same elevations.
constexpr double kGeometryStep = 60.0;
// Satellites this far below the horizon are looked at ten steps later.
constexpr double kFarBelowHorizon = -10.0 * kDegree;
// Receiver clock offsets are sampled this often for the drift.
constexpr double kClockSampling = 30.0;
// A step of the code on every satellite larger than this is a clock jump.
constexpr double kClockJumpMetres = 1e-4 * kSpeedOfLight;
// Jumps of the geometry-free combination (m) and of Melbourne-Wubbena (wide-lane cycles)
// that mark a slip; the geometry-free limit grows with the time since the last epoch
// for the ionosphere's own change.
// Values logged in whole cycles or whole metres are off by up to half a step
// each: the limits grow by the most that rounding can move a combination.
constexpr double kGeometryFreeJump = 0.05;
constexpr double kGeometryFreeRate = 0.001;  // m/s
constexpr double kWideLaneJump = 4.0;
// Multipath arcs shorter than this carry too little to remove their mean.
constexpr long kMinArcEpochs = 10;
// The sky plot's grid: square cells of three degrees of zenith distance across
// the plot, each with the signal strength of the satellites that crossed it.
// A satellite's strength is gathered for one geometry step, then put into the
// cell where it is.
constexpr int kSkySide = 60;
constexpr double kSkyCellDeg = 180.0 / kSkySide;
constexpr size_t kMaxListed = 1000;  // gaps, jumps, slip times per satellite

enum SystemIndex { kGpsIndex = 0, kGloIndex = 1, kGalIndex = 2 };

struct SlotInfo {
    const char* name;
    int band;             // RINEX band digit
    bool secondPosition;  // code in pRange
};
constexpr SlotInfo kGpsSlotInfo[9] = {{"1C", 1, false}, {"1W", 1, true},  {"1S", 1, false},
                                      {"1L", 1, false}, {"2L", 2, false}, {"2W", 2, true},
                                      {"2X", 2, true},  {"5Q", 5, false}, {"5X", 5, false}};
constexpr SlotInfo kGloSlotInfo[4] = {
    {"1C", 1, false}, {"1P", 1, true}, {"2C", 2, false}, {"2P", 2, true}};
constexpr SlotInfo kGalSlotInfo[7] = {{"1B", 1, false}, {"1X", 1, false}, {"5Q", 5, false},
                                      {"5X", 5, false}, {"7Q", 7, false}, {"7X", 7, false},
                                      {"8X", 8, false}};
// Preferred first signal, and the other-band partners in order of preference.
constexpr int kPrimary[3][4] = {{0, 1, 2, 3}, {0, 1, -1, -1}, {1, 0, -1, -1}};
constexpr int kPartners[3][5] = {{5, 6, 4, 8, 7}, {2, 3, -1, -1, -1}, {3, 2, 5, 4, 6}};
constexpr char kSystemLetter[3] = {'G', 'R', 'E'};
constexpr int kSlotCount[3] = {9, 4, 7};

const SlotInfo& slotInfo(int system, int slot) {
    return system == kGpsIndex   ? kGpsSlotInfo[slot]
           : system == kGloIndex ? kGloSlotInfo[slot]
                                 : kGalSlotInfo[slot];
}

double bandFrequency(int system, int band, int glonassChannel) {
    if (system == kGloIndex)
        return band == 1 ? 1602.0e6 + 0.5625e6 * glonassChannel
                         : 1246.0e6 + 0.4375e6 * glonassChannel;
    switch (band) {
        case 1:
            return kL1;
        case 2:
            return kL2;
        case 5:
            return kL5;
        case 7:
            return kE5b;
        default:
            return kE5;
    }
}

int elevationBin(double elevation) {
    return std::clamp(int(elevation * (1.0 / (10.0 * kDegree))), 0, kElevationBins - 1);
}

// The coefficients of the two-frequency combinations of one system (and
// GLONASS channel), worked out once: the per-epoch work is then products only.
struct FrequencyTable {
    // Carrier phase (cycles) to metres.
    std::array<double, kMaxSlots> wavelength{};
    // Melbourne-Wubbena in wide-lane cycles, for a first signal i and another band j:
    // phase i, phase j (cycles) and code i, code j (m).
    struct WideLane {
        double phase1 = 0, phase2 = 0, code1 = 0, code2 = 0;
    };
    std::array<std::array<WideLane, kMaxSlots>, kMaxSlots> wideLane{};
    // Multipath of code i with the carrier pair (i, j): code i less own x phase i plus
    // partner x phase j (cycles).
    struct Multipath {
        double own = 0, partner = 0;
    };
    std::array<std::array<Multipath, kMaxSlots>, kMaxSlots> multipath{};
};

FrequencyTable frequencyTable(int system, int glonassChannel) {
    FrequencyTable table;
    const int slots = kSlotCount[system];
    for (int i = 0; i < slots; ++i) {
        const double fi = bandFrequency(system, slotInfo(system, i).band, glonassChannel);
        table.wavelength[size_t(i)] = kSpeedOfLight / fi;
        for (int j = 0; j < slots; ++j) {
            const double fj = bandFrequency(system, slotInfo(system, j).band, glonassChannel);
            if (fi == fj) continue;
            const double wideLane = kSpeedOfLight / (fi - fj);
            table.wideLane[size_t(i)][size_t(j)] = {
                fi / (fi - fj) * (kSpeedOfLight / fi) / wideLane,
                fj / (fi - fj) * (kSpeedOfLight / fj) / wideLane, fi / (fi + fj) / wideLane,
                fj / (fi + fj) / wideLane};
            const double alpha = (fi / fj) * (fi / fj);
            table.multipath[size_t(i)][size_t(j)] = {
                (1.0 + 2.0 / (alpha - 1.0)) * (kSpeedOfLight / fi),
                2.0 / (alpha - 1.0) * (kSpeedOfLight / fj)};
        }
    }
    return table;
}

// GLONASS frequency channels with a table.
constexpr int kFirstChannel = -7, kLastChannel = 13;

// Count, sum and sum of squares of one value.
struct Moments {
    long n = 0;
    double sum = 0, sumSq = 0;
    void add(double x) { ++n, sum += x, sumSq += x * x; }
    void add(const Moments& m) { n += m.n, sum += m.sum, sumSq += m.sumSq; }
};
using ElevationBins = std::array<Moments, kElevationBins>;

// Moments overall and per elevation bin. Epochs in a row mostly fall in one
// bin: they gather in a run that goes into the bins (kept apart, with the
// fields an epoch does not touch) when the bin changes.
struct BinnedMoments {
    Moments total, run;
    int runBin = -1;  // none: the run is dropped
    void add(double x, int bin, ElevationBins& bins) {
        total.add(x);
        if (bin != runBin) {
            flush(bins);
            runBin = bin;
        }
        run.add(x);
    }
    void flush(ElevationBins& bins) {
        if (runBin >= 0) bins[size_t(runBin)].add(run);
        run = {};
    }
};

// What the epochs of one signal of one satellite leave behind, the fields
// every epoch touches first.
struct SlotState {
    // Loss of lock.
    // The lock counter at the last phase, compared as the writers compare it.
    LockMark lock;
    long observations = 0, presentAboveMask = 0;
    // Two-frequency combinations with the satellite's first signal (pairPrimary).
    bool pairOpen = false;
    int pairPrimary = -1;
    // Melbourne-Wubbena: its first value and the sum of the values less that one.
    double pairLast = kNever, geometryFree = 0, wideLaneOrigin = 0, wideLaneSum = 0;
    long wideLaneCount = 0;
    // A jump of the combinations waits for the satellite's next epoch: back to
    // the values before it, it was an outlier; staying, a slip (the slot's bit
    // of SatelliteTrack::pendingSlots says whether one waits).
    double pendingGeometryFree = 0, pendingWideLane = 0;
    // The data's resolution: every phase so far in whole cycles, every code in whole metres.
    bool phaseWhole = true, codeWhole = true;
    // Multipath arc: values less the arc's first, so the sums keep their precision.
    bool arcOpen = false;
    int arcPartner = -1;
    double arcLast = kNever, arcOrigin = 0;
    // The sample of an epoch whose jump is in doubt, added once it is settled
    // (held while the slot's bit of SatelliteTrack::heldSlots is set).
    int heldPartner = -1, heldBin = -1;
    double heldValue = 0;
    BinnedMoments arc, cn0;
    ElevationBins arcBins{}, cn0Bins{};
    // Totals of the closed arcs.
    long slipsLossOfLock = 0;
    double multipathSq = 0;
    long multipathN = 0;
    std::array<double, kElevationBins> multipathBinSq{};
    std::array<long, kElevationBins> multipathBinN{};
};

struct GridSample {
    LookAngles angles;
    double range = 0;
};

struct SatelliteTrack {
    bool seen = false;
    bool hasEphemeris = false;
    // Geometry at geometryTime (a grid time) and its rates (per second) up to nextGeometry.
    bool geometryValid = false;
    double geometryTime = kNever, nextGeometry = kNever;
    double elevation = 0, elevationRate = 0, azimuth = 0, azimuthRate = 0;
    double range = 0, rangeRate = 0;
    // The last grid sample, which starts the next step.
    std::optional<GridSample> sample;
    double sampleTime = kNever;
    long epochs = 0, expectedAboveMask = 0, presentAboveMask = 0;
    long slipsLossOfLock = 0, slipsDetected = 0, slips = 0;
    double lastSeen = kNever;
    double lastCode = 0, lastCodeTime = kNever;
    int lastCodeSlot = -1;
    std::vector<SatelliteArc> arcs;
    std::vector<double> slipTimes;
    double lastSlipTime = kNever;
    bool lastSlipLossOfLock = false, lastSlipDetected = false;
    // The epoch whose jumps (and multipath samples) wait for the next one, and
    // the slots with a jump waiting and with a sample held, bit k for slot k:
    // most epochs have neither and skip the loops over the slots.
    double pendingTime = kNever;
    unsigned pendingSlots = 0, heldSlots = 0;
    double nextSky = kNever, skyCn0 = 0;
    long skyCn0N = 0;
    std::array<SlotState, kMaxSlots> slots;
};

double codeOf(const SigObs& s, bool second) {
    return second ? s.pRange : s.range;
}
bool codeValid(const SigObs& s, bool second) {
    return second ? s.pRangeValid : s.rangeValid;
}
double cn0Of(const SigObs& s, bool second) {
    return second ? s.pCn0 : s.rangeCn0;
}

// The first of the `listed` signals of a satellite with its code measured, -1 if none.
int firstCodeSlot(int system, const SatObs& record, unsigned listed) {
    for (int k : kPrimary[system])
        if (k >= 0 && ((listed >> k) & 1u) &&
            codeValid(record.sig[size_t(k)], slotInfo(system, k).secondPosition))
            return k;
    return -1;
}

double median(double* values, size_t n) {
    std::nth_element(values, values + n / 2, values + n);
    return values[n / 2];
}

}  // namespace

QcTime qcTime(double t) {
    QcTime out;
    out.week = int(std::floor(t / kWeek));
    out.tow = t - out.week * kWeek;
    return out;
}

struct QualityCheck::Impl {
    QualityOptions options;
    EphemerisStore store;
    bool positionKnown = false;
    Geodetic receiver;
    Ecef receiverEcef;
    // Position solutions: mean and co-moments of the Earth-fixed coordinates.
    long solutions = 0;
    std::array<double, 3> solutionMean{};
    std::array<double, 9> solutionCoMoment{};
    // Epochs.
    long epochs = 0;
    double first = 0, last = kNever, shortestStep = 0;
    std::vector<std::pair<double, double>> steps;  // (time before, step) candidates for gaps
    // Clock.
    std::vector<ClockJump> jumps;
    double steppedSeconds = 0, nextClockSample = kNever;
    long clockSamples = 0;
    double clockT0 = 0, clockOffset = NAN;
    double clockSumT = 0, clockSumB = 0, clockSumTT = 0, clockSumTB = 0;

    std::array<SatelliteTrack, 3 * EphemerisStore::kMaxSatellite> satellites;
    // GPS, Galileo, then GLONASS by channel from kFirstChannel.
    std::vector<FrequencyTable> frequencyTables;
    std::array<double, kSkySide * kSkySide> skyCn0{};
    std::array<long, kSkySide * kSkySide> skyCn0N{};
    std::vector<int> withEphemeris;  // satellite indexes

    SatelliteTrack& satellite(int system, int prn) {
        return satellites[size_t(system * EphemerisStore::kMaxSatellite + prn)];
    }
    double interval() const { return options.interval > 0 ? options.interval : shortestStep; }
    // The signals that count, per system, bit k for slot k.
    std::array<unsigned, 3> listedSlots{~0u, ~0u, ~0u};
    // The longest time without a satellite or signal over which its arcs go on;
    // set for each epoch, as the interval may have changed.
    double bridged = 0;
    // Whether an arc goes on after `since` seconds without the satellite or signal.
    bool bridges(double since) const { return since <= bridged; }

    std::optional<GridSample> gridSample(int system, int prn, double t);
    void refreshGeometry(int system, int prn, SatelliteTrack& s, double t);
    std::optional<double> elevationAt(int system, int prn, SatelliteTrack& s, double t) {
        if (!positionKnown || !s.hasEphemeris) return std::nullopt;
        if (t >= s.nextGeometry || t < s.geometryTime) refreshGeometry(system, prn, s, t);
        if (!s.geometryValid) return std::nullopt;
        return s.elevation + s.elevationRate * (t - s.geometryTime);
    }
    void closeArc(SlotState& slot);
    void addMultipath(SlotState& slot, double t, double value, int bin, int partner);
    void recordSlip(SatelliteTrack& s, double t, bool lossOfLock, bool detected);
    void settlePending(SatelliteTrack& s);
    void addToSky(double elevation, double azimuth, double cn0Sum, long count);
    void addEpoch(const ObsEpoch& epoch);
    void sampleClock(const ObsEpoch& epoch, double t);
    void satelliteEpoch(int system, const SatObs& record, double t, bool clockJumped);
};

std::optional<GridSample> QualityCheck::Impl::gridSample(int system, int prn, double t) {
    // The signal left the satellite about 75 ms before it arrived.
    const auto state = store.state(EphemerisStore::System(system), prn, t - 0.075);
    if (!state) return std::nullopt;
    return GridSample{lookAngles(receiver, receiverEcef, state->position),
                      distance(state->position, receiverEcef)};
}

void QualityCheck::Impl::refreshGeometry(int system, int prn, SatelliteTrack& s, double t) {
    const double start = std::floor(t / kGeometryStep) * kGeometryStep;
    const double end = start + kGeometryStep;
    const std::optional<GridSample> a =
        s.sampleTime == start ? s.sample : gridSample(system, prn, start);
    const std::optional<GridSample> b = gridSample(system, prn, end);
    s.sample = b;
    s.sampleTime = end;
    s.geometryTime = start;
    s.nextGeometry = end;
    s.geometryValid = a && b;
    if (!s.geometryValid) return;
    s.elevation = a->angles.elevation;
    s.elevationRate = (b->angles.elevation - a->angles.elevation) / kGeometryStep;
    s.azimuth = a->angles.azimuth;
    double turn = b->angles.azimuth - a->angles.azimuth;
    if (turn > kPi) turn -= 2 * kPi;
    if (turn < -kPi) turn += 2 * kPi;
    s.azimuthRate = turn / kGeometryStep;
    s.range = a->range;
    s.rangeRate = (b->range - a->range) / kGeometryStep;
    // Far below the horizon nothing changes soon: the line is carried ten steps.
    if (a->angles.elevation < kFarBelowHorizon && b->angles.elevation < kFarBelowHorizon)
        s.nextGeometry = start + 10.0 * kGeometryStep;
}

void QualityCheck::Impl::addToSky(double elevation, double azimuth, double cn0Sum, long count) {
    if (elevation < 0) return;
    const double zenith = 90.0 - elevation / kDegree;
    auto cell = [](double v) {
        return std::clamp(int(std::floor((v + 90.0) / kSkyCellDeg)), 0, kSkySide - 1);
    };
    const size_t index =
        size_t(cell(zenith * std::cos(azimuth)) * kSkySide + cell(zenith * std::sin(azimuth)));
    skyCn0[index] += cn0Sum;
    skyCn0N[index] += count;
}

void QualityCheck::Impl::closeArc(SlotState& slot) {
    slot.arc.flush(slot.arcBins);
    const Moments& arc = slot.arc.total;
    if (slot.arcOpen && arc.n >= kMinArcEpochs) {
        // Sum of squares about the arc's mean, overall and per elevation bin.
        const double mean = arc.sum / double(arc.n);
        slot.multipathSq += std::max(0.0, arc.sumSq - mean * arc.sum);
        slot.multipathN += arc.n;
        for (size_t b = 0; b < kElevationBins; ++b) {
            const Moments& bin = slot.arcBins[b];
            if (bin.n == 0) continue;
            slot.multipathBinSq[b] +=
                std::max(0.0, bin.sumSq - 2.0 * mean * bin.sum + double(bin.n) * mean * mean);
            slot.multipathBinN[b] += bin.n;
        }
    }
    slot.arcOpen = false;
    slot.arc = {};
    slot.arcBins = {};
}

void QualityCheck::Impl::addMultipath(SlotState& slot, double t, double value, int bin,
                                      int partner) {
    if (slot.arcOpen && (!bridges(t - slot.arcLast) || slot.arcPartner != partner)) closeArc(slot);
    if (!slot.arcOpen) {
        slot.arcOpen = true;
        slot.arcPartner = partner;
        slot.arcOrigin = value;
    }
    slot.arc.add(value - slot.arcOrigin, bin, slot.arcBins);
    slot.arcLast = t;
}

// One slip epoch of a satellite; a second cause at the same epoch adds to its counts only.
void QualityCheck::Impl::recordSlip(SatelliteTrack& s, double t, bool lossOfLock, bool detected) {
    if (t == s.lastSlipTime) {
        s.slipsLossOfLock += lossOfLock && !s.lastSlipLossOfLock;
        s.slipsDetected += detected && !s.lastSlipDetected;
        s.lastSlipLossOfLock = s.lastSlipLossOfLock || lossOfLock;
        s.lastSlipDetected = s.lastSlipDetected || detected;
        return;
    }
    s.lastSlipTime = t;
    s.lastSlipLossOfLock = lossOfLock;
    s.lastSlipDetected = detected;
    s.slipsLossOfLock += lossOfLock;
    s.slipsDetected += detected;
    ++s.slips;
    if (s.slipTimes.size() < kMaxListed) s.slipTimes.push_back(t);
}

// At the end: a jump with no epoch after it cannot be told from a slip, and counts as one.
void QualityCheck::Impl::settlePending(SatelliteTrack& s) {
    const bool pending = s.pendingSlots != 0;
    s.pendingSlots = 0;
    s.heldSlots = 0;
    if (pending) recordSlip(s, s.pendingTime, false, true);
}

void QualityCheck::Impl::sampleClock(const ObsEpoch& epoch, double t) {
    // Offset per satellite: code less geometric range, satellite clock put back.
    double offsets[3 * EphemerisStore::kMaxSatellite];
    size_t n = 0;
    const SatSet* sets[3] = {&epoch.gpsSats, &epoch.gloSats, &epoch.galSats};
    for (int system = 0; system < 3; ++system) {
        for (const SatObs& record : *sets[system]) {
            const int slot = firstCodeSlot(system, record, listedSlots[size_t(system)]);
            if (slot < 0) continue;
            const double code =
                codeOf(record.sig[size_t(slot)], slotInfo(system, slot).secondPosition);
            const double travel = code / kSpeedOfLight;
            if (travel <= 0 || travel > 0.2) continue;
            const auto state = store.state(EphemerisStore::System(system), record.prn, t - travel);
            if (!state) continue;
            // Earth turns while the signal travels.
            const double angle = kGpsEarthRotation * travel;
            const Ecef p{state->position.x * std::cos(angle) + state->position.y * std::sin(angle),
                         -state->position.x * std::sin(angle) + state->position.y * std::cos(angle),
                         state->position.z};
            offsets[n++] = (code - distance(p, receiverEcef)) / kSpeedOfLight + state->clock;
            if (n == std::size(offsets)) break;
        }
    }
    if (n < 3) return;
    const double offset = median(offsets, n) - steppedSeconds;
    if (clockSamples == 0) {
        clockT0 = t;
        clockOffset = offset + steppedSeconds;
    }
    const double dt = t - clockT0;
    ++clockSamples;
    clockSumT += dt, clockSumB += offset, clockSumTT += dt * dt, clockSumTB += dt * offset;
}

void QualityCheck::Impl::addEpoch(const ObsEpoch& epoch) {
    const double t = epoch.week * kWeek + epoch.tow;
    double dt = 0;
    if (epochs > 0) {
        dt = t - last;
        if (dt <= 0) return;  // a repeated epoch
        if (shortestStep == 0 || dt < shortestStep) shortestStep = dt;
        if (dt > 1.5 * shortestStep && steps.size() < kMaxListed) steps.emplace_back(last, dt);
    } else {
        first = t;
    }
    ++epochs;
    bridged = bridgedSeconds(interval());

    // Expected observations: every satellite with an ephemeris above the mask.
    const double mask = options.elevationMaskDeg * kDegree;
    for (int index : withEphemeris) {
        const int system = index / EphemerisStore::kMaxSatellite;
        const int prn = index % EphemerisStore::kMaxSatellite;
        SatelliteTrack& s = satellites[size_t(index)];
        const auto elevation = elevationAt(system, prn, s, t);
        if (elevation && *elevation >= mask) ++s.expectedAboveMask;
    }

    // A clock jump moves every code by the same large amount.
    const SatSet* sets[3] = {&epoch.gpsSats, &epoch.gloSats, &epoch.galSats};
    bool clockJumped = false;
    if (epochs > 1 && dt <= 2.5 * interval()) {
        double moves[3 * EphemerisStore::kMaxSatellite];
        size_t n = 0;
        for (int system = 0; system < 3; ++system) {
            for (const SatObs& record : *sets[system]) {
                if (record.prn >= EphemerisStore::kMaxSatellite) continue;
                const SatelliteTrack& s = satellite(system, record.prn);
                const int slot = firstCodeSlot(system, record, listedSlots[size_t(system)]);
                if (slot < 0 || slot != s.lastCodeSlot || s.lastCodeTime != last) continue;
                const double rate = s.geometryValid ? s.rangeRate : 0.0;
                const double code =
                    codeOf(record.sig[size_t(slot)], slotInfo(system, slot).secondPosition);
                moves[n++] = code - s.lastCode - rate * dt;
            }
        }
        // The mean settles the common case cheaply; the median only when it might be a jump.
        double mean = 0;
        for (size_t i = 0; i < n; ++i) mean += moves[i];
        if (n >= 2 && std::fabs(mean / double(n)) > 0.5 * kClockJumpMetres) {
            const double step = median(moves, n);
            if (std::fabs(step) > kClockJumpMetres) {
                clockJumped = true;
                const double seconds = step / kSpeedOfLight;
                steppedSeconds += seconds;
                if (jumps.size() < kMaxListed) jumps.push_back({t, seconds * 1e3});
            }
        }
    }

    for (int system = 0; system < 3; ++system)
        for (const SatObs& record : *sets[system]) satelliteEpoch(system, record, t, clockJumped);

    if (positionKnown && t >= nextClockSample) {
        sampleClock(epoch, t);
        nextClockSample = t + kClockSampling;
    }
    last = t;
}

void QualityCheck::Impl::satelliteEpoch(int system, const SatObs& record, double t,
                                        bool clockJumped) {
    if (record.prn == 0 || record.prn >= EphemerisStore::kMaxSatellite) return;
    SatelliteTrack& s = satellite(system, record.prn);
    s.seen = true;
    ++s.epochs;
    // Stretches of presence for the timeline.
    if (s.arcs.empty() || !bridges(t - s.lastSeen)) {
        if (s.arcs.size() < kMaxListed) s.arcs.push_back({t, t});
    } else {
        s.arcs.back().end = t;
    }
    const double mask = options.elevationMaskDeg * kDegree;
    const auto elevation = elevationAt(system, record.prn, s, t);
    const bool aboveMask = elevation && *elevation >= mask;
    if (aboveMask) ++s.presentAboveMask;
    const int bin = elevation ? elevationBin(std::max(0.0, *elevation)) : -1;

    const int slots = kSlotCount[system];
    const SlotInfo* info = system == kGpsIndex   ? kGpsSlotInfo
                           : system == kGloIndex ? kGloSlotInfo
                                                 : kGalSlotInfo;
    // The frequencies of the satellite's signals; a GLONASS satellite's need its channel.
    const FrequencyTable* table = nullptr;
    if (system != kGloIndex) {
        table = &frequencyTables[system == kGpsIndex ? 0 : 1];
    } else if (const auto channel = store.glonassChannel(record.prn);
               channel && *channel >= kFirstChannel && *channel <= kLastChannel) {
        table = &frequencyTables[size_t(2 + *channel - kFirstChannel)];
    }
    const bool frequenciesKnown = table != nullptr;
    // Slots with code, with phase, and with both, as bit masks: the loops below visit only those.
    unsigned codeMask = 0, phaseMask = 0;
    for (int k = 0; k < slots; ++k) {
        const SigObs& sig = record.sig[size_t(k)];
        codeMask |= unsigned(codeValid(sig, info[k].secondPosition)) << k;
        phaseMask |= unsigned(sig.phaseValid) << k;
    }
    codeMask &= listedSlots[size_t(system)];
    phaseMask &= listedSlots[size_t(system)];
    const unsigned fullMask = codeMask & phaseMask;
    auto full = [&](int slot) { return (fullMask >> slot) & 1u; };

    // Loss of lock: the receiver's lock counter changed while the phase's arc went on.
    bool lossOfLock = false;
    for (unsigned bits = codeMask | phaseMask; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        const SigObs& sig = record.sig[size_t(k)];
        SlotState& slot = s.slots[size_t(k)];
        if ((codeMask >> k) & 1u) {
            ++slot.observations;
            if (aboveMask) ++slot.presentAboveMask;
            const double cn0 = cn0Of(sig, info[k].secondPosition);
            if (cn0 > 0) slot.cn0.add(cn0, bin, slot.cn0Bins);
        }
        if (!sig.phaseValid) continue;
        // The writers' rule, over the epochs checked (a check straight from a
        // log sees no flags); their flag counts too: a recorded period's first
        // epochs carry flags from epochs before them, which the check does not see.
        if (lockLost(slot.lock, sig.lockCount, epochs) || sig.lli != 0) {
            ++slot.slipsLossOfLock;
            lossOfLock = true;
        }
        slot.lock = {true, sig.lockCount, epochs};
    }

    // The first signal with code and phase, and the combinations with the other bands.
    int primary = -1;
    for (int k : kPrimary[system])
        if (k >= 0 && full(k)) {
            primary = k;
            break;
        }
    // The other signals with code and phase, on the first signal's band and on others.
    unsigned sameBand = 0;
    if (primary >= 0)
        for (unsigned bits = fullMask; bits != 0; bits &= bits - 1) {
            const int k = std::countr_zero(bits);
            sameBand |= unsigned(info[k].band == info[primary].band) << k;
        }
    const unsigned otherBands = fullMask & ~sameBand;
    for (unsigned bits = fullMask; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        SlotState& slot = s.slots[size_t(k)];
        const SigObs& sig = record.sig[size_t(k)];
        const double code = codeOf(sig, info[k].secondPosition);
        slot.phaseWhole = slot.phaseWhole && sig.phase == std::nearbyint(sig.phase);
        slot.codeWhole = slot.codeWhole && code == std::nearbyint(code);
    }
    // Jumps: `detected` at this epoch (with a loss of lock, so no doubt), `confirmed`
    // for the jumps of the satellite's last epoch that stayed, `outlier` for those
    // that went back.
    bool detected = false, confirmed = false, outlier = false;
    unsigned paired = 0;
    if (primary >= 0 && frequenciesKnown) {
        const SigObs& p = record.sig[size_t(primary)];
        const SlotState& first = s.slots[size_t(primary)];
        const double l1 = table->wavelength[size_t(primary)] * p.phase;
        const double p1 = codeOf(p, info[primary].secondPosition);
        const double phaseStep1 = first.phaseWhole ? 1.0 : 0.0;
        const double codeStep1 = first.codeWhole ? 1.0 : 0.0;
        for (unsigned bits = otherBands; bits != 0; bits &= bits - 1) {
            const int k = std::countr_zero(bits);
            paired |= 1u << k;
            const SigObs& sig = record.sig[size_t(k)];
            SlotState& slot = s.slots[size_t(k)];
            const double p2 = codeOf(sig, info[k].secondPosition);
            const double geometryFree = l1 - table->wavelength[size_t(k)] * sig.phase;
            const FrequencyTable::WideLane& c = table->wideLane[size_t(primary)][size_t(k)];
            const double melbourneWubbena =
                c.phase1 * p.phase - c.phase2 * sig.phase - c.code1 * p1 - c.code2 * p2;
            // Rounding to whole cycles and metres moves each value by up to half a step.
            const double phaseStep2 = slot.phaseWhole ? 1.0 : 0.0;
            const double codeStep2 = slot.codeWhole ? 1.0 : 0.0;
            const double geometryFreeRounding = table->wavelength[size_t(primary)] * phaseStep1 +
                                                table->wavelength[size_t(k)] * phaseStep2;
            const double wideLaneLimit = kWideLaneJump + c.phase1 * phaseStep1 +
                                         c.phase2 * phaseStep2 + c.code1 * codeStep1 +
                                         c.code2 * codeStep2;
            auto geometryFreeJumps = [&](double from, double since) {
                return std::fabs(geometryFree - from) >
                       kGeometryFreeJump + kGeometryFreeRate * since + geometryFreeRounding;
            };
            auto restart = [&](double gf, double mw, double time) {
                slot.pairOpen = true;
                slot.pairPrimary = primary;
                slot.pairLast = time;
                slot.geometryFree = gf;
                slot.wideLaneOrigin = mw;
                slot.wideLaneSum = 0;
                slot.wideLaneCount = 1;
            };
            const double since = t - slot.pairLast;
            const bool continues = slot.pairOpen && slot.pairPrimary == primary && bridges(since);
            if (!continues) {
                // A jump waiting for an arc that ended cannot be told from a slip.
                confirmed = confirmed || ((s.pendingSlots >> k) & 1u);
                s.pendingSlots &= ~(1u << k);
                restart(geometryFree, melbourneWubbena, t);
                continue;
            }
            const bool jumpFromBefore =
                geometryFreeJumps(slot.geometryFree, since) ||
                (slot.wideLaneCount >= 2 &&
                 std::fabs((melbourneWubbena - slot.wideLaneOrigin) * double(slot.wideLaneCount) -
                           slot.wideLaneSum) > wideLaneLimit * double(slot.wideLaneCount));
            bool jump = jumpFromBefore;
            if ((s.pendingSlots >> k) & 1u) {
                s.pendingSlots &= ~(1u << k);
                if (!jumpFromBefore) {
                    outlier = true;
                } else {
                    // The jump stayed: a slip at the epoch before, whose values start the arc.
                    confirmed = true;
                    restart(slot.pendingGeometryFree, slot.pendingWideLane, s.pendingTime);
                    jump = geometryFreeJumps(slot.geometryFree, t - s.pendingTime) ||
                           std::fabs(melbourneWubbena - slot.wideLaneOrigin) > wideLaneLimit;
                }
            }
            if (jump && lossOfLock) {
                // The receiver says it lost lock here: a slip without doubt.
                detected = true;
                restart(geometryFree, melbourneWubbena, t);
                continue;
            }
            if (jump) {
                s.pendingSlots |= 1u << k;
                slot.pendingGeometryFree = geometryFree;
                slot.pendingWideLane = melbourneWubbena;
                continue;
            }
            ++slot.wideLaneCount;
            slot.wideLaneSum += melbourneWubbena - slot.wideLaneOrigin;
            slot.pairLast = t;
            slot.geometryFree = geometryFree;
        }
    }
    // Jumps of the last epoch whose pair is missing now cannot be told from slips.
    for (unsigned bits = s.pendingSlots & ~paired; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        s.pendingSlots &= ~(1u << k);
        s.slots[size_t(k)].pairOpen = false;
        confirmed = true;
    }
    if (confirmed) recordSlip(s, s.pendingTime, false, true);
    if (lossOfLock || detected) recordSlip(s, t, lossOfLock, detected);

    // Multipath: code less the ionosphere-free carrier pair, per arc. A signal on
    // another band than the first signal pairs with it; one on its band (the
    // first signal too) with the first of the partners the system prefers.
    // Samples of an epoch with a jump in doubt wait: an outlier's are dropped, a
    // slip's start the new arcs.
    if (confirmed)
        for (int k = 0; k < slots; ++k)
            if (s.slots[size_t(k)].arcOpen) closeArc(s.slots[size_t(k)]);
    for (unsigned bits = s.heldSlots; bits != 0; bits &= bits - 1) {
        SlotState& slot = s.slots[size_t(std::countr_zero(bits))];
        if (confirmed || !outlier)
            addMultipath(slot, s.pendingTime, slot.heldValue, slot.heldBin, slot.heldPartner);
    }
    s.heldSlots = 0;
    if (lossOfLock || detected || clockJumped)
        for (int k = 0; k < slots; ++k)
            if (s.slots[size_t(k)].arcOpen) closeArc(s.slots[size_t(k)]);
    const bool inDoubt = s.pendingSlots != 0;
    if (inDoubt) s.pendingTime = t;
    int partnerOnOtherBand = -1;
    for (int j : kPartners[system])
        if (j >= 0 && ((otherBands >> j) & 1u)) {
            partnerOnOtherBand = j;
            break;
        }
    const unsigned withPartner = primary < 0 || !frequenciesKnown
                                     ? 0u
                                     : otherBands | (partnerOnOtherBand >= 0 ? sameBand : 0u);
    for (unsigned bits = withPartner; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        SlotState& slot = s.slots[size_t(k)];
        const int partner = ((otherBands >> k) & 1u) ? primary : partnerOnOtherBand;
        const SigObs& sig = record.sig[size_t(k)];
        const FrequencyTable::Multipath& c = table->multipath[size_t(k)][size_t(partner)];
        const double value = codeOf(sig, info[k].secondPosition) - c.own * sig.phase +
                             c.partner * record.sig[size_t(partner)].phase;
        if (inDoubt) {
            s.heldSlots |= 1u << k;
            slot.heldValue = value;
            slot.heldBin = bin;
            slot.heldPartner = partner;
        } else {
            addMultipath(slot, t, value, bin, partner);
        }
    }

    // Clock jumps and the sky track.
    s.lastCodeSlot = firstCodeSlot(system, record, listedSlots[size_t(system)]);
    if (s.lastCodeSlot >= 0) {
        s.lastCode = codeOf(record.sig[size_t(s.lastCodeSlot)],
                            slotInfo(system, s.lastCodeSlot).secondPosition);
        s.lastCodeTime = t;
    }
    if (primary >= 0) {
        s.skyCn0 += cn0Of(record.sig[size_t(primary)], slotInfo(system, primary).secondPosition);
        ++s.skyCn0N;
    }
    if (elevation && t >= s.nextSky && s.skyCn0N > 0) {
        addToSky(*elevation, s.azimuth + s.azimuthRate * (t - s.geometryTime), s.skyCn0, s.skyCn0N);
        s.skyCn0 = 0;
        s.skyCn0N = 0;
        s.nextSky = std::floor(t / kGeometryStep) * kGeometryStep + kGeometryStep;
    }
    s.lastSeen = t;
}

QualityCheck::QualityCheck(const QualityOptions& options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->frequencyTables.push_back(frequencyTable(kGpsIndex, 0));
    impl_->frequencyTables.push_back(frequencyTable(kGalIndex, 0));
    for (int channel = kFirstChannel; channel <= kLastChannel; ++channel)
        impl_->frequencyTables.push_back(frequencyTable(kGloIndex, channel));
    if (impl_->options.referenceWeek <= 0) impl_->options.referenceWeek = currentReferenceWeek();
    if (options.receiverPosition) setReceiverPosition(*options.receiverPosition);
}

QualityCheck::~QualityCheck() = default;

void QualityCheck::addEphemeris(const CVelaEPHEM1B& message) {
    Impl& q = *impl_;
    q.store.add(message, q.options.leapSeconds, q.options.referenceWeek);
    const int system = message.ephemerisType == kEphemerisGps       ? kGpsIndex
                       : message.ephemerisType == kEphemerisGlonass ? kGloIndex
                       : message.ephemerisType == kEphemerisGalileo ? kGalIndex
                                                                    : -1;
    if (system < 0 || !q.store.has(EphemerisStore::System(system), message.satNumber)) return;
    SatelliteTrack& s = q.satellite(system, message.satNumber);
    // A new set may reach further: look again at the next epoch.
    s.nextGeometry = kNever;
    s.sampleTime = kNever;
    if (s.hasEphemeris) return;
    s.hasEphemeris = true;
    q.withEphemeris.push_back(system * EphemerisStore::kMaxSatellite + message.satNumber);
}

void QualityCheck::addPositionSolution(double latitudeDeg, double longitudeDeg, double height) {
    Impl& q = *impl_;
    const Geodetic g{latitudeDeg * kDegree, longitudeDeg * kDegree, height};
    if (!q.positionKnown) setReceiverPosition(g);
    const Ecef p = toEcef(g);
    const double x[3] = {p.x, p.y, p.z};
    ++q.solutions;
    double delta[3];
    for (size_t i = 0; i < 3; ++i) {
        delta[i] = x[i] - q.solutionMean[i];
        q.solutionMean[i] += delta[i] / double(q.solutions);
    }
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            q.solutionCoMoment[i * 3 + j] += delta[i] * (x[j] - q.solutionMean[j]);
}

void QualityCheck::setReceiverPosition(const Geodetic& position) {
    Impl& q = *impl_;
    q.positionKnown = true;
    q.receiver = position;
    q.receiverEcef = toEcef(position);
    for (SatelliteTrack& s : q.satellites) s.nextGeometry = s.sampleTime = kNever;
}

void QualityCheck::setLeapSeconds(int leapSeconds) {
    impl_->options.leapSeconds = leapSeconds;
}
void QualityCheck::setInterval(double seconds) {
    impl_->options.interval = seconds;
}
void QualityCheck::setListedSignals(const std::array<uint32_t, 3>& slots) {
    for (size_t system = 0; system < 3; ++system) impl_->listedSlots[system] = slots[system];
}

void QualityCheck::addEpoch(const ObsEpoch& epoch) {
    impl_->addEpoch(epoch);
}

QualityReport QualityCheck::finish(const std::string& logName) {
    Impl& q = *impl_;
    QualityReport r;
    r.logName = logName;
    r.elevationMaskDeg = q.options.elevationMaskDeg;
    r.interval = q.interval();
    r.epochsPresent = q.epochs;
    if (q.epochs > 0) {
        r.first = q.first;
        r.last = q.last;
        r.epochsExpected =
            r.interval > 0 ? std::lround((q.last - q.first) / r.interval) + 1 : q.epochs;
        r.completeness = 100.0 * double(r.epochsPresent) / double(r.epochsExpected);
        for (const auto& [before, step] : q.steps) {
            if (step <= 1.5 * r.interval) continue;
            const long missing = std::lround(step / r.interval) - 1;
            r.gaps.push_back({before + r.interval, step - r.interval, missing});
        }
    }
    r.positionKnown = q.positionKnown;
    r.positionUsed = q.receiver;
    r.positionSolutions = q.solutions;
    if (q.solutions > 0 && q.positionKnown) {
        const Ecef mean{q.solutionMean[0], q.solutionMean[1], q.solutionMean[2]};
        r.positionOffset = eastNorthUp(q.receiver, mean - q.receiverEcef);
        // Variance along each local axis: u' C u with C the solutions' covariance.
        for (int axis = 0; axis < 3; ++axis) {
            std::array<double, 3> u{};
            // The local axis as an Earth-fixed unit vector.
            const double sl = std::sin(q.receiver.latitude), cl = std::cos(q.receiver.latitude);
            const double so = std::sin(q.receiver.longitude), co = std::cos(q.receiver.longitude);
            if (axis == 0) u = {-so, co, 0};
            if (axis == 1) u = {-sl * co, -sl * so, cl};
            if (axis == 2) u = {cl * co, cl * so, sl};
            double variance = 0;
            for (size_t i = 0; i < 3; ++i)
                for (size_t j = 0; j < 3; ++j)
                    variance += u[i] * q.solutionCoMoment[i * 3 + j] * u[j];
            r.positionSpread[size_t(axis)] =
                q.solutions > 1 ? std::sqrt(std::max(0.0, variance / double(q.solutions - 1)))
                                : 0.0;
        }
    }
    r.ephemerisSets = q.store.sets();
    r.clockJumps = q.jumps;
    r.clockSamples = q.clockSamples;
    r.clockOffset = q.clockOffset;
    if (q.clockSamples >= 2) {
        const double n = double(q.clockSamples);
        const double denominator = n * q.clockSumTT - q.clockSumT * q.clockSumT;
        if (denominator > 0)
            r.clockDrift = (n * q.clockSumTB - q.clockSumT * q.clockSumB) / denominator;
    }

    for (int row = 0; row < kSkySide; ++row) {
        for (int column = 0; column < kSkySide; ++column) {
            const size_t index = size_t(row * kSkySide + column);
            if (q.skyCn0N[index] == 0) continue;
            // The cell's centre; north along the rows, east along the columns.
            const double north = (row + 0.5) * kSkyCellDeg - 90.0;
            const double east = (column + 0.5) * kSkyCellDeg - 90.0;
            const double azimuth = std::atan2(east, north) / kDegree;
            r.sky.push_back({azimuth < 0 ? azimuth + 360.0 : azimuth,
                             std::max(0.0, 90.0 - std::hypot(north, east)),
                             q.skyCn0[index] / double(q.skyCn0N[index])});
        }
    }

    // Per satellite and signal, then the totals per signal and system.
    std::array<std::array<SignalFigures, kMaxSlots>, 3> signals;
    std::array<bool, 3> systemSeen{};
    std::array<long, 3> systemExpected{};
    for (int system = 0; system < 3; ++system) {
        SystemFigures figures;
        figures.system = kSystemLetter[system];
        for (int prn = 1; prn < EphemerisStore::kMaxSatellite; ++prn) {
            SatelliteTrack& s = q.satellite(system, prn);
            if (s.seen) systemSeen[size_t(system)] = true;
            systemExpected[size_t(system)] += s.expectedAboveMask;
            if (!s.seen) continue;
            q.settlePending(s);
            SatelliteFigures sat;
            sat.system = kSystemLetter[system];
            sat.prn = prn;
            sat.epochs = s.epochs;
            sat.expectedAboveMask = s.expectedAboveMask;
            sat.presentAboveMask = s.presentAboveMask;
            sat.slipsLossOfLock = s.slipsLossOfLock;
            sat.slipsDetected = s.slipsDetected;
            sat.slips = s.slips;
            sat.arcs = s.arcs;
            sat.slipTimes = s.slipTimes;
            ++figures.satellites;
            figures.slips += s.slips;
            for (int k = 0; k < kSlotCount[system]; ++k) {
                SlotState& slot = s.slots[size_t(k)];
                q.closeArc(slot);
                slot.cn0.flush(slot.cn0Bins);
                if (slot.observations == 0) continue;
                figures.observations += slot.observations;
                SignalFigures& sig = signals[size_t(system)][size_t(k)];
                sig.observations += slot.observations;
                sig.presentAboveMask += slot.presentAboveMask;
                sig.slipsLossOfLock += slot.slipsLossOfLock;
                sig.multipathSamples += slot.multipathN;
                // Sums are kept in the unused profile fields until the means are taken.
                sig.cn0Mean = (std::isnan(sig.cn0Mean) ? 0.0 : sig.cn0Mean) + slot.cn0.total.sum;
                sig.multipathRms =
                    (std::isnan(sig.multipathRms) ? 0.0 : sig.multipathRms) + slot.multipathSq;
                for (size_t b = 0; b < kElevationBins; ++b) {
                    sig.cn0ByElevation[b] += slot.cn0Bins[b].sum;
                    sig.multipathByElevation[b] += slot.multipathBinSq[b];
                }
                if (std::isnan(sat.cn0Mean) && slot.cn0.total.n > 0)
                    sat.cn0Mean = slot.cn0.total.sum / double(slot.cn0.total.n);
                if (slot.multipathN > 0)
                    sat.multipathRms.emplace_back(
                        slotInfo(system, k).name,
                        std::sqrt(slot.multipathSq / double(slot.multipathN)));
            }
            r.satellites.push_back(std::move(sat));
        }
        figures.observationsPerSlip =
            figures.slips > 0 ? double(figures.observations) / double(figures.slips) : NAN;
        if (systemSeen[size_t(system)]) r.systems.push_back(figures);
    }
    // Second round: counts per signal, from the satellites' own totals.
    for (int system = 0; system < 3; ++system) {
        for (int k = 0; k < kSlotCount[system]; ++k) {
            SignalFigures& sig = signals[size_t(system)][size_t(k)];
            if (sig.observations == 0) continue;
            long cn0N = 0, mpN = 0;
            std::array<long, kElevationBins> cn0BinN{}, mpBinN{};
            for (int prn = 1; prn < EphemerisStore::kMaxSatellite; ++prn) {
                const SlotState& slot = q.satellite(system, prn).slots[size_t(k)];
                cn0N += slot.cn0.total.n;
                mpN += slot.multipathN;
                for (size_t b = 0; b < kElevationBins; ++b) {
                    cn0BinN[b] += slot.cn0Bins[b].n;
                    mpBinN[b] += slot.multipathBinN[b];
                }
            }
            sig.system = kSystemLetter[system];
            sig.slot = k;
            sig.name = slotInfo(system, k).name;
            sig.multipathName = "MP" + std::to_string(slotInfo(system, k).band);
            sig.expectedAboveMask = systemExpected[size_t(system)];
            sig.cn0Mean = cn0N > 0 ? sig.cn0Mean / double(cn0N) : NAN;
            sig.multipathRms = mpN > 0 ? std::sqrt(sig.multipathRms / double(mpN)) : NAN;
            for (size_t b = 0; b < kElevationBins; ++b) {
                sig.cn0ByElevation[b] =
                    cn0BinN[b] > 0 ? sig.cn0ByElevation[b] / double(cn0BinN[b]) : NAN;
                sig.multipathByElevation[b] =
                    mpBinN[b] > 0 ? std::sqrt(sig.multipathByElevation[b] / double(mpBinN[b]))
                                  : NAN;
            }
            r.signals.push_back(sig);
        }
    }
    return r;
}

}  // namespace obsforge
