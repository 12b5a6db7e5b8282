/*
 * Runs the quality check on logs built by the generator with known settings and compares the
 * report with what those settings imply. The compared figures are epoch counts and gaps, the share
 * of expected observations above the mask, multipath RMS, slips flagged by the receiver, clock
 * drift, offset and millisecond jumps, and position spread. Most tests go through checkLog on an
 * in-memory log. One test drives two QualityCheck objects by hand, ephemerides first and epochs
 * second, to show that unlisted signals equal cleared flags. The last tests check the text and
 * JSON output and reports from empty or damaged logs.
 */
#include "qc/quality_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "epoch/obs_epoch.h"
#include "receiver/ephem1b.h"
#include "receiver/framing.h"
#include "receiver/log_input.h"
#include "receiver/meas1b.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

// What a scenario must show in the report.
struct Expectation {
    const char* name;
    Scenario scenario;
    // Elevation mask in degrees handed to the check, which may differ from the generator's own
    // mask.
    double maskDeg = 10;
    double multipathRms = NAN;  // MP RMS of every signal within 15 % of it
    // Gap count and the epochs missing in them, matched exactly against both the report and the
    // generator's summary.
    long gaps = 0, missingEpochs = 0;
    bool slipsInjected = false;   // all found; otherwise none reported
    double minimumRatio = 0.995;  // present / expected above the mask, every signal
    double maximumRatio = 1.0;    // the same, all signals together
};

// Half an hour at one epoch per second with no slips and no faults, so each scenario changes only
// what it tests. This gives 1800 planned epochs.
Scenario base() {
    Scenario s;
    s.durationSeconds = 1800;
    s.intervalSeconds = 1;
    s.slipProbability = 0;
    s.faults = {};
    return s;
}

std::vector<Expectation> scenarios() {
    std::vector<Expectation> list;
    {
        Expectation e{"clean, flat code noise 0.3 m", base()};
        e.scenario.pseudorangeNoise = 0.3;
        e.scenario.quality.flatCodeNoise = true;
        e.multipathRms = 0.3;
        list.push_back(e);
    }
    {
        // A sinusoid of amplitude A has an RMS of A / sqrt(2); the noise adds in quadrature.
        Expectation e{"code multipath 0.5 m on flat code noise 0.1 m", base()};
        e.scenario.pseudorangeNoise = 0.1;
        e.scenario.quality.flatCodeNoise = true;
        e.scenario.quality.multipathAmplitude = 0.5;
        // 0.25/2 + 0.01 = 0.135, so the expected RMS is about 0.367 m.
        e.multipathRms = std::sqrt(0.5 * 0.5 / 2 + 0.1 * 0.1);
        list.push_back(e);
    }
    {
        Expectation e{"slips", base()};
        // A fixed seed keeps the slips reproducible. The test later requires more than 20 injected
        // slips from this seed and probability.
        e.scenario.seed = 7;
        e.scenario.slipProbability = 4e-4;
        e.slipsInjected = true;
        list.push_back(e);
    }
    {
        Expectation e{"dropouts", base()};
        // Each dropout is a start and a length in seconds, which at 1 s per epoch are epochs. This
        // gives three gaps and 10 + 60 + 1 = 71 missing epochs.
        e.scenario.quality.dropouts = {{300, 10}, {901, 60}, {1500, 1}};
        e.gaps = 3;
        e.missingEpochs = 71;
        list.push_back(e);
    }
    {
        Expectation e{"generator mask 15, checked at 15", base()};
        e.scenario.elevationMaskDeg = 15;
        e.maskDeg = 15;
        list.push_back(e);
    }
    {
        Expectation e{"generator mask 20, checked at 10", base()};
        e.scenario.elevationMaskDeg = 20;
        // With the generator masking at 20 degrees and the check at 10, signals between 10 and 20
        // degrees are expected but never logged. Each signal's ratio may drop to 0.3, and the
        // overall ratio must stay at or below 0.97.
        e.minimumRatio = 0.3;
        e.maximumRatio = 0.97;
        list.push_back(e);
    }
    return list;
}

QualityReport check(const GeneratedLog& log, double maskDeg) {
    // Changes only the mask from the default options and reads the log straight from the generated
    // bytes.
    auto input = LogInput::fromMemory(log.bytes.data(), log.bytes.size());
    QualityOptions options;
    options.elevationMaskDeg = maskDeg;
    return checkLog(*input, options, "test.dat");
}

TEST(QualityKnownAnswers, GeneratedScenarios) {
    for (const Expectation& e : scenarios()) {
        SCOPED_TRACE(e.name);
        const GeneratedLog log = generateLog(e.scenario);
        const QualityReport r = check(log, e.maskDeg);
        // The figures above the mask and the position checks below need a known receiver position,
        // so the test stops here without one.
        ASSERT_TRUE(r.positionKnown);
        // Epochs and gaps, exactly.
        const long planned = long(e.scenario.durationSeconds / e.scenario.intervalSeconds);
        EXPECT_EQ(r.epochsExpected, planned);
        EXPECT_EQ(r.epochsPresent, planned - e.missingEpochs);
        EXPECT_EQ(long(r.gaps.size()), e.gaps);
        long missing = 0;
        for (const EpochGap& g : r.gaps) missing += g.missing;
        EXPECT_EQ(missing, e.missingEpochs);
        // The generator's own count of dropped epochs must match too, tying the expectation to
        // what was actually written.
        EXPECT_EQ(log.summary.droppedEpochs, e.missingEpochs);

        // Observations against the geometry.
        ASSERT_GE(r.signals.size(), 8u);
        long expected = 0, present = 0;
        for (const SignalFigures& s : r.signals) {
            SCOPED_TRACE(std::string(1, s.system) + s.name);
            ASSERT_GT(s.expectedAboveMask, 1000);
            // Each signal's ratio is bounded by 1 and by minimumRatio. The totals are bounded by
            // maximumRatio, so signals missing only at low elevation show up in the overall
            // figure.
            const double ratio = double(s.presentAboveMask) / double(s.expectedAboveMask);
            EXPECT_GE(ratio, e.minimumRatio);
            EXPECT_LE(ratio, 1.0);
            expected += s.expectedAboveMask;
            present += s.presentAboveMask;
            if (!std::isnan(e.multipathRms)) {
                // Within 15 % of the expected RMS: for 0.3 m, anything from 0.255 to 0.345 passes.
                EXPECT_NEAR(s.multipathRms, e.multipathRms, 0.15 * e.multipathRms);
            }
            EXPECT_GT(s.cn0Mean, 30);
            EXPECT_LT(s.cn0Mean, 55);
        }
        EXPECT_LE(double(present) / double(expected), e.maximumRatio);

        // Slips: every injected one at its epoch, nothing else.
        std::set<std::tuple<char, int, double>> injected, found, detected;
        for (const InjectedSlip& s : log.summary.slips)
            injected.insert({s.system, s.satellite, s.tow});
        long detectedCount = 0;
        for (const SatelliteFigures& sat : r.satellites) {
            // qcTime turns report times into a time of week comparable with the generator's
            // summary.
            for (double t : sat.slipTimes) found.insert({sat.system, sat.prn, qcTime(t).tow});
            detectedCount += sat.slipsDetected;
            // Every reported slip must be counted as a loss of lock.
            EXPECT_EQ(sat.slips, sat.slipsLossOfLock);
        }
        EXPECT_EQ(found, injected);
        if (e.slipsInjected) {
            EXPECT_GT(injected.size(), 20u);
            // slipsDetected may miss up to 5 % of the injected slips. Without injection it must
            // report none.
            EXPECT_GE(detectedCount, long(0.95 * double(injected.size())));
        } else {
            EXPECT_EQ(detectedCount, 0);
        }
        EXPECT_TRUE(r.clockJumps.empty());
        EXPECT_NEAR(r.clockDrift, e.scenario.clock.driftSecondsPerSecond, 1e-10);
        EXPECT_NEAR(r.clockOffset, e.scenario.clock.biasSeconds, 1e-7);
        EXPECT_EQ(r.positionSolutions, planned);  // solutions go on through dropouts
        EXPECT_LT(r.positionSpread[2], 0.01);
    }
}

// Events that look like slips to a test that ignores the data's resolution or
// the epoch after a jump: the slips reported are exactly the receiver's flags.
TEST(QualityKnownAnswers, OnlyFlaggedSlipsInAwkwardData) {
    struct Case {
        const char* name;
        // Each case edits a copy of the base scenario before generation.
        void (*edit)(Scenario&);
    };
    const Case cases[] = {
        {"fixed-block format: whole cycles and whole metres",
         [](Scenario& s) {
             // Per the case name, format 0 carries whole cycles and whole metres. Only GPS is
             // logged, with slips at 2e-4.
             s.measurementFormat = 0;
             s.glonass = s.galileo = false;
             s.slipProbability = 2e-4;
         }},
        {"first signals missing, second L1 and G1 signals in the log",
         [](Scenario& s) {
             // Drops the first signals for a while and logs a second L1 and G1 signal, so other
             // signals must stand in as partners.
             s.quality.missingFirstSignals = 12;
             s.gpsSignals = {kSigGpsL1CA, kSigGpsL1P, kSigGpsL2P};
             s.glonassSignals = {kSigGloG1CA, kSigGloG1P, kSigGloG2CA};
         }},
        {"one-epoch phase outliers", [](Scenario& s) { s.quality.phaseOutliers = 12; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario = base();
        scenario.durationSeconds = 900;
        c.edit(scenario);
        const GeneratedLog log = generateLog(scenario);
        const QualityReport r = check(log, 10);
        std::set<std::tuple<char, int, double>> injected, found;
        for (const InjectedSlip& s : log.summary.slips)
            injected.insert({s.system, s.satellite, s.tow});
        for (const SatelliteFigures& sat : r.satellites) {
            for (double t : sat.slipTimes) found.insert({sat.system, sat.prn, qcTime(t).tow});
            EXPECT_EQ(sat.slips, sat.slipsLossOfLock) << sat.system << sat.prn;
            // Satellites seen for 60 epochs or more must still have multipath figures despite the
            // awkward data.
            if (sat.epochs >= 60) {
                EXPECT_FALSE(sat.multipathRms.empty()) << sat.system << sat.prn;
            }
        }
        EXPECT_EQ(found, injected);
    }
}

TEST(QualityKnownAnswers, MillisecondClockResets) {
    Scenario s = base();
    s.durationSeconds = 1200;
    s.clock.biasSeconds = 4e-4;
    s.clock.driftSecondsPerSecond = 1e-6;  // a reset every thousand seconds
    s.clock.millisecondResets = true;
    const GeneratedLog log = generateLog(s);
    // At least one reset must occur in 1200 s for the comparison below to mean anything.
    ASSERT_GE(log.summary.clockResets, 1);
    const QualityReport r = check(log, 10);
    ASSERT_EQ(long(r.clockJumps.size()), log.summary.clockResets);
    // A millisecond back, less the drift over the epoch.
    for (const ClockJump& jump : r.clockJumps) EXPECT_NEAR(jump.milliseconds, -1.0 + 1e-3, 1e-4);
    // The fitted drift must match the scenario's 1e-6 s/s within 1e-9 despite the steps.
    EXPECT_NEAR(r.clockDrift, 1e-6, 1e-9);
    // The steps break no carrier arc into slips.
    for (const SatelliteFigures& sat : r.satellites) EXPECT_EQ(sat.slips, 0);
}

// Signals left out of the files (setListedSignals) count as signals not
// measured: the report equals that of the same epochs with their flags cleared,
// first signals among them (multipath partners, clock samples and jumps).
TEST(QualityListedSignals, UnlistedSignalsCountAsNotMeasured) {
    Scenario scenario = base();
    scenario.durationSeconds = 1200;
    scenario.slipProbability = 4e-4;
    scenario.quality.multipathAmplitude = 0.5;
    scenario.clock.biasSeconds = 4e-4;
    scenario.clock.driftSecondsPerSecond = 1e-6;
    scenario.clock.millisecondResets = true;
    const GeneratedLog log = generateLog(scenario);
    constexpr double kDegree = 3.1415926535897932 / 180.0;
    QualityOptions options;
    options.referenceWeek = scenario.startWeek;
    options.receiverPosition =
        Geodetic{scenario.latitudeDeg * kDegree, scenario.longitudeDeg * kDegree, scenario.heightM};
    // GPS without 1C (its first signal) and 2X, GLONASS without 2C, Galileo without 5X.
    const std::array<uint32_t, 3> listed = {~(1u << 0 | 1u << 6), ~(1u << 2), ~(1u << 3)};
    // masked receives the raw epochs with the listing set. cleared receives copies whose unlisted
    // slots lost their flags by hand. The two reports must be equal.
    QualityCheck masked(options), cleared(options);
    masked.setListedSignals(listed);

    auto input = LogInput::fromMemory(log.bytes.data(), log.bytes.size());
    std::vector<uint8_t> buffer(kMessageBufferSize);
    ReceiverIdentity identity;
    GlonassChannelTable channels;
    CVelaMEAS1B measurement(channels);
    CVelaEPHEM1B ephemeris;
    for (int pass = 0; pass < 2; ++pass) {  // the ephemerides first, then the epochs
        ObsEpoch epoch, copy;
        // Each pass restarts at the beginning of the log with fresh epochs, so the measurement
        // pass rebuilds the epochs from scratch.
        input->rewind();
        for (int length; (length = ReadNextMessage(*input, buffer.data(), int(buffer.size()),
                                                   identity)) != 0;) {
            if (length < 0) continue;
            if (pass == 0 && frameHasTag(buffer.data(), size_t(length), CVelaEPHEM1B::kTag) &&
                ephemeris.SetMessage(buffer.data(), size_t(length))) {
                masked.addEphemeris(ephemeris);
                cleared.addEphemeris(ephemeris);
            }
            // Pass 0 only loads ephemerides. Pass 1 only decodes measurement frames and skips any
            // that fail to parse.
            if (pass == 0 || !frameHasTag(buffer.data(), size_t(length), CVelaMEAS1B::kTag) ||
                !measurement.SetMessage(buffer.data(), size_t(length)))
                continue;
            applyMeasurementMessage(measurement, &epoch);
            // Epochs not marked usable go to neither check, so the two see the same sequence.
            if (!epoch.usable) continue;
            masked.addEpoch(epoch);
            // The copy is reassigned from the epoch every time. Clearing flags never touches the
            // epoch that masked received and that later messages build on.
            copy = epoch;
            for (SatSet* set : {&copy.gpsSats, &copy.gloSats, &copy.galSats}) {
                // Index 0, 1 or 2 picks the listed word for GPS, GLONASS or Galileo.
                const size_t system = set->system() == kSysGps       ? 0
                                      : set->system() == kSysGlonass ? 1
                                                                     : 2;
                for (SatObs& record : *set)
                    for (int slot = 0; slot < record.slots(); ++slot)
                        if (!((listed[system] >> slot) & 1u)) record.sig[size_t(slot)].clearFlags();
            }
            cleared.addEpoch(copy);
        }
    }
    const QualityReport a = masked.finish("test.dat"), b = cleared.finish("test.dat");
    // Equal JSON means every table in the two reports is identical.
    EXPECT_EQ(qualityJson(a), qualityJson(b));
    // The mask took effect: no GPS 1C in the report, and the first signals changed.
    ASSERT_FALSE(a.clockJumps.empty());
    for (const SignalFigures& signal : a.signals)
        EXPECT_FALSE(signal.system == 'G' && signal.name == "1C");
}

TEST(QualityReportOutputs, TextFitsOneScreenAndJsonHoldsEveryTable) {
    Scenario s = base();
    s.durationSeconds = 300;
    s.quality.dropouts = {{100, 5}};
    const QualityReport r = check(generateLog(s), 10);
    const std::string text = qualityText(r);
    // The text must stay within 40 lines. The dropout of 5 s starting at 100 must read as one gap
    // of 5 s.
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 40);
    EXPECT_NE(text.find("1 gaps, longest 5 s"), std::string::npos) << text;
    const std::string json = qualityJson(r);
    for (const char* key :
         {"\"epochs\"", "\"gaps\"", "\"signals\"", "\"satellites\"", "\"receiver_clock\"",
          "\"multipath_rms_by_elevation\"", "\"cn0_by_elevation\"", "\"spread_enu_m\""})
        EXPECT_NE(json.find(key), std::string::npos) << key;
}

TEST(QualityReportOutputs, EmptyAndDamagedLogsGiveAReport) {
    const std::vector<uint8_t> nothing;
    auto input = LogInput::fromMemory(nothing.data(), 0);
    // An empty log with default options still gives a report: zero epochs, "no epochs" in the
    // text, and JSON that is not empty.
    const QualityReport empty = checkLog(*input, {}, "empty.dat");
    EXPECT_EQ(empty.epochsPresent, 0);
    EXPECT_NE(qualityText(empty).find("no epochs"), std::string::npos);
    EXPECT_FALSE(qualityJson(empty).empty());

    Scenario s = base();
    s.durationSeconds = 120;
    // Bad checksums and garbage at 5 % each, plus a truncated last frame. The report must count
    // exactly the epochs the generator calls intact.
    s.faults.badChecksumFraction = 0.05;
    s.faults.garbageFraction = 0.05;
    s.faults.cutLastFrame = true;
    const GeneratedLog log = generateLog(s);
    const QualityReport r = check(log, 10);
    EXPECT_EQ(r.epochsPresent, log.summary.intactEpochs);
}

}  // namespace
}  // namespace obsforge
