#pragma once

// Data quality of one receiver log, computed from the epochs as they go by:
// completeness of epochs and observations above an elevation mask, cycle slips
// (loss-of-lock counters and jumps of the geometry-free and Melbourne-Wubbena
// combinations), code multipath (MP1, MP2 ... with arc means removed), signal
// strength, receiver clock jumps and drift, and the spread of the position
// solutions. All state is per satellite and signal; nothing grows per epoch.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "epoch/obs_epoch.h"
#include "orbit/orbit.h"
#include "receiver/ephem1b.h"
#include "receiver/framing.h"

namespace obsforge {

inline constexpr int kElevationBins = 9;  // 0-10, 10-20 ... 80-90 degrees

struct QualityOptions {
    double elevationMaskDeg = 10.0;
    int leapSeconds = 18;
    int referenceWeek = 0;                     // widens 10-bit GPS weeks; 0: the current week
    double interval = 0;                       // seconds; 0: the shortest step between epochs
    std::optional<Geodetic> receiverPosition;  // otherwise the first position solution
};

// Continuous GPS seconds as week and seconds of week.
struct QcTime {
    int week = 0;
    double tow = 0;
};
QcTime qcTime(double t);

struct EpochGap {
    double start = 0;   // first missing epoch, continuous GPS seconds
    double length = 0;  // seconds without epochs
    long missing = 0;   // epochs missing
};

struct ClockJump {
    double time = 0;
    double milliseconds = 0;
};

// Mean (or RMS) per elevation bin; NaN where a bin has no data.
using ElevationProfile = std::array<double, kElevationBins>;

struct SignalFigures {
    char system = 'G';
    int slot = 0;
    std::string name;            // band and attribute, e.g. "1C", "2W", "5X"
    std::string multipathName;   // "MP1", "MP2", "MP5" ...
    long observations = 0;       // epochs with the code measured
    long expectedAboveMask = 0;  // satellite epochs above the mask with an ephemeris
    long presentAboveMask = 0;
    long slipsLossOfLock = 0;
    double cn0Mean = NAN;
    ElevationProfile cn0ByElevation{};
    double multipathRms = NAN;  // metres
    long multipathSamples = 0;
    ElevationProfile multipathByElevation{};
};

struct SatelliteArc {
    double start = 0, end = 0;
};

// One cell of the sky plot: its centre and the mean C/N0 of the satellites'
// first signals while they crossed it.
struct SkyPoint {
    double azimuthDeg = 0, elevationDeg = 0, cn0 = 0;
};

struct SatelliteFigures {
    char system = 'G';
    int prn = 0;
    long epochs = 0;             // epochs observed
    long expectedAboveMask = 0;  // epochs above the mask with an ephemeris
    long presentAboveMask = 0;   // of those, epochs observed
    long slipsLossOfLock = 0;    // epochs with a loss of lock on any signal
    long slipsDetected = 0;      // epochs with a jump of a two-frequency combination
    long slips = 0;              // epochs with either
    double cn0Mean = NAN;        // first signal
    std::vector<std::pair<std::string, double>> multipathRms;  // MP name, metres
    std::vector<SatelliteArc> arcs;                            // stretches observed
    std::vector<double> slipTimes;
};

struct SystemFigures {
    char system = 'G';
    int satellites = 0;
    long observations = 0;
    long slips = 0;
    double observationsPerSlip = NAN;  // NaN without slips
};

struct QualityReport {
    std::string logName;
    double elevationMaskDeg = 10;
    // Epochs.
    double first = 0, last = 0;  // continuous GPS seconds
    double interval = 0;
    long epochsExpected = 0, epochsPresent = 0;
    double completeness = NAN;  // percent
    std::vector<EpochGap> gaps;
    // Geometry.
    bool positionKnown = false;
    Geodetic positionUsed;
    long positionSolutions = 0;
    std::array<double, 3> positionSpread{NAN, NAN, NAN};  // east, north, up standard deviation, m
    std::array<double, 3> positionOffset{NAN, NAN, NAN};  // mean solution minus the position used
    size_t ephemerisSets = 0;
    // Receiver clock.
    std::vector<ClockJump> clockJumps;
    double clockDrift = NAN;   // s/s, steps removed
    double clockOffset = NAN;  // s at the first epoch
    long clockSamples = 0;
    std::vector<SystemFigures> systems;
    std::vector<SignalFigures> signals;
    std::vector<SatelliteFigures> satellites;
    // The sky in square cells of a fixed grid over the plot, those crossed.
    std::vector<SkyPoint> sky;
    // The receiver the log names (product, serial, firmware), when read from a log.
    ReceiverIdentity receiver;
    // Things the reader should know, such as a receiver other than the site log's.
    std::vector<std::string> notes;
};

class QualityCheck {
  public:
    explicit QualityCheck(const QualityOptions& options = {});
    ~QualityCheck();
    QualityCheck(const QualityCheck&) = delete;
    QualityCheck& operator=(const QualityCheck&) = delete;

    void addEphemeris(const CVelaEPHEM1B& message);
    // A valid position solution of the receiver (degrees, metres).
    void addPositionSolution(double latitudeDeg, double longitudeDeg, double height);
    // The position the geometry is computed from (radians, metres).
    void setReceiverPosition(const Geodetic& position);
    void setLeapSeconds(int leapSeconds);
    void setInterval(double seconds);
    // The signals that count, per system (GPS, GLONASS, Galileo) bit k for slot
    // k: those the written files list. Every signal by default.
    void setListedSignals(const std::array<uint32_t, 3>& slots);
    // One epoch, in time order.
    void addEpoch(const ObsEpoch& epoch);
    QualityReport finish(const std::string& logName = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole log in one pass and checks it.
class LogInput;
QualityReport checkLog(LogInput& input, const QualityOptions& options, const std::string& logName);

// The one-screen text summary and the JSON document of a report.
std::string qualityText(const QualityReport& report);
std::string qualityJson(const QualityReport& report);

}  // namespace obsforge
