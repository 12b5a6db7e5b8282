#pragma once

// Our own receiver log generator: from a scenario (time span, receiver
// position and clock, constellations, signals, measurement format, faults) it
// writes the byte stream a receiver would log, with satellites on broadcast
// orbits, and a summary of what went in for tests to compare against.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/log_encoders.h"
#include "tools/orbit_model.h"

namespace obsforge {

// Signal types (measType values) the generator can produce.
enum LoggenSignal : uint8_t {
    kSigGpsL1CA = 0,
    kSigGpsL1P = 1,
    kSigGpsL2C = 6,
    kSigGpsL2P = 5,
    kSigGpsL5 = 8,
    kSigGloG1CA = 9,
    kSigGloG1P = 10,
    kSigGloG2CA = 11,
    kSigGloG2P = 12,
    kSigGalE1B = 15,
    kSigGalE1BC = 16,
    kSigGalE5a = 17,
    kSigGalE5b = 19,
    kSigGalE5AltBoc = 21,
};

// Short names used by the command line and the summary ("L1CA", "G2P", "E5a"...).
const char* loggenSignalName(int measType);
// Signal type of a name for system 'G', 'R' or 'E'; -1 if unknown.
int loggenSignalFromName(char system, std::string_view name);
// Carrier frequency in Hz of a signal type; GLONASS types use channel k.
double loggenCarrierFrequency(int measType, int glonassChannel = 0);

struct ReceiverClockModel {
    double biasSeconds = 1.5e-4;  // offset at the first epoch
    double driftSecondsPerSecond = 3e-9;
    // Steer the clock as many receivers do: whenever the offset passes half a
    // millisecond, step it back by a whole millisecond (code and phase jump).
    bool millisecondResets = false;
};

// What a quality check should find in the log, put in on purpose.
struct QualityFeatures {
    // Code noise of `pseudorangeNoise` at every elevation (otherwise it grows
    // towards the horizon).
    bool flatCodeNoise = false;
    // Code multipath as a nearby reflector causes it: a sinusoid of this
    // amplitude (metres) on every code, with a period of two to six minutes and
    // a phase of its own per satellite and signal. Its RMS is amplitude / sqrt(2).
    double multipathAmplitude = 0;
    // Stretches without measurement frames: (seconds after the first epoch, length).
    std::vector<std::pair<double, double>> dropouts;
    // Stretches in which one signal type is not tracked by any satellite (the other
    // signals go on); it is locked afresh afterwards.
    struct SignalDropout {
        int signal = 0;  // a kSig... type
        double start = 0, length = 0;
    };
    std::vector<SignalDropout> signalDropouts;
    // Epochs in which one satellite's first signal (L1 C/A, G1 C/A, E1 B+C) is
    // missing while its others are there, as a receiver that loses it briefly logs.
    int missingFirstSignals = 0;
    // Epochs in which one signal's carrier phase is off by `outlierCycles` for that
    // epoch alone, the lock counter unchanged.
    int phaseOutliers = 0;
    double outlierCycles = 25;
};

// A cycle slip (or other one-signal event) the generator put into one signal.
struct InjectedSlip {
    double tow = 0;
    char system = 'G';
    int satellite = 0;
    int measType = 0;
};

// Damage to put into the log; every choice is drawn from the scenario's seed.
struct FaultOptions {
    double badChecksumFraction = 0;  // binary frames written with a wrong checksum
    double garbageFraction = 0;      // gaps between frames that get garbage bytes
    int garbageMaxBytes = 48;
    // Frames preceded by a lone "[": a reader that keeps collecting a tag
    // across a second "[" loses them, one that restarts the tag keeps them.
    // They count as damaged.
    double strayBracketFraction = 0;
    bool cutLastFrame = false;     // the log ends inside the last measurement frame
    double badLengthFraction = 0;  // binary frames with a length field out of range
    int longTextLineLength = -1;   // >= 0: one text line with this many characters
    bool noMeasurements = false;
    bool noLeapSeconds = false;
    // Measurement frames dated ahead of their time, as a receiver's glitch
    // dates one: (seconds after the first epoch, seconds ahead).
    std::vector<std::pair<double, double>> datedAhead;
};

struct Scenario {
    uint64_t seed = 1;
    int startWeek = 2200;
    double startTowSeconds = 345600.0;  // whole milliseconds
    double durationSeconds = 300.0;
    double intervalSeconds = 1.0;  // whole milliseconds
    double latitudeDeg = 47.3769;
    double longitudeDeg = 8.5417;
    double heightM = 480.0;
    ReceiverClockModel clock;
    bool gps = true;
    bool glonass = true;
    bool galileo = true;
    std::vector<uint8_t> gpsSignals{kSigGpsL1CA, kSigGpsL2P, kSigGpsL2C};
    std::vector<uint8_t> glonassSignals{kSigGloG1CA, kSigGloG2CA};
    std::vector<uint8_t> galileoSignals{kSigGalE1BC, kSigGalE5a, kSigGalE5b};
    int measurementFormat = 1;  // 0..3; format 0 carries GPS only
    bool includeDoppler = true;
    double elevationMaskDeg = 10.0;
    double pseudorangeNoise = 0.15;  // metres, one sigma at zenith
    double slipProbability = 1e-4;   // per signal and epoch
    bool writeEphemerides = true;
    double ephemerisRepeatSeconds = 0;  // > 0: each ephemeris logged again this often
    bool writeAlmanacs = true;
    double almanacRepeatSeconds = 300.0;
    bool glonassAlmanacWithStrings = true;  // L = 610 (with tau_c) or 588
    bool writePvt = true;
    int pvtEvery = 1;    // epochs
    int pvtVersion = 0;  // 0 full layout, 1 compact
    int leapSeconds = 18;
    std::string productInfo = "OFSIM-GNSS,SN0042,OBSFORGE";  // after "[PRODUCTINFO]"
    std::string versionInfo = "NAV,1,2.7.1";                 // after "[VERSION]"
    bool commandEchoes = true;
    FaultOptions faults;
    QualityFeatures quality;
};

struct ConstellationSummary {
    std::vector<int> satellites;     // observed, ascending
    std::vector<int> signals;        // signal types written
    int64_t observations = 0;        // signal records in all measurement frames
    int64_t intactObservations = 0;  // in frames that reach a reader intact
    int ephemerides = 0;             // EPHEM1B frames written
    int distinctEphemerides = 0;     // of them, first loggings (not repeats)
    std::vector<int> satellitesWithEphemeris;
};

struct LogSummary {
    int startWeek = 0;
    double startTow = 0;
    int endWeek = 0;  // time of the last epoch
    double endTow = 0;
    int epochs = 0;  // measurement epochs written
    double interval = 0;
    int measurementFormat = 0;
    int leapSeconds = 0;
    bool leapSecondsInLog = true;
    double latitudeDeg = 0, longitudeDeg = 0, heightM = 0;
    double x = 0, y = 0, z = 0;
    ConstellationSummary gps, glonass, galileo;
    std::vector<int> glonassChannels;  // slot 1..24 -> index 0..23
    int64_t bytes = 0;
    int framesWritten = 0;
    int badChecksumFrames = 0;
    int badLengthFrames = 0;
    int garbageStretches = 0;
    int strayBracketFrames = 0;
    bool truncated = false;
    std::vector<int> damagedEpochs;  // indices of epochs whose measurement frame is damaged
    std::vector<double> damagedEpochTows;
    int intactEpochs = 0;
    std::string receiverType, receiverSerial, receiverVersion;
    std::vector<InjectedSlip> slips;                // in epochs that were written
    std::vector<InjectedSlip> missingFirstSignals;  // the signal left out, with its epoch
    std::vector<InjectedSlip> phaseOutliers;
    int clockResets = 0;    // millisecond steps of the receiver clock
    int droppedEpochs = 0;  // epochs left out by the dropouts
};

struct GeneratedLog {
    std::vector<uint8_t> bytes;
    LogSummary summary;
    size_t headerBytes = 0;  // the receiver's lines at the start of the log
    // Where each epoch's messages start, and its time in GPS milliseconds.
    struct EpochMark {
        int64_t gpsMilliseconds;
        size_t offset;
    };
    std::vector<EpochMark> epochMarks;
};

GeneratedLog generateLog(const Scenario& scenario);

// Cuts a log into the consecutive logs a receiver writes when it starts a new
// file every `everySeconds` of GPS time (on multiples of it): each log begins
// with the receiver's lines and holds the messages of its span. With
// `overlapSeconds` every log after the first also repeats that much of the
// end of the one before it. Joined back they are the original recording.
std::vector<std::vector<uint8_t>> cutLog(const GeneratedLog& log, double everySeconds,
                                         double overlapSeconds = 0);

// The summary as a small JSON document.
std::string summaryToJson(const LogSummary& summary);

}  // namespace obsforge
