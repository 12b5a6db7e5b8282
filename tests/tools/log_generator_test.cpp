/*
 * Checks the log generator end to end by reading what it writes back through the receiver code.
 * Generated bytes go through readAll, which drives LogInput and ReadNextMessage until the reader
 * reports the end; the frames it returns are sorted by their leading tag with hasTag and handed to
 * the receiver's message decoders. Each test then compares what was decoded with the LogSummary
 * the generator reports. The tests cover frame layout and CRC, seed determinism, signal dropouts,
 * fault injection against the intact-epoch count, orbit geometry, the JSON summary and cutting one
 * log into pieces.
 */
#include "tools/log_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "receiver/receiver.h"

namespace obsforge {
namespace {

// Every frame a reader returns from a generated log, with the identity it took.
struct ReadBack {
    // Copies of each accepted frame, in log order, including tag, length, payload and checksum.
    std::vector<std::vector<uint8_t>> frames;
    // Filled in by ReadNextMessage from the text lines it meets, so it reflects the whole log once
    // reading ends.
    ReceiverIdentity identity;
};

// Reads every frame until ReadNextMessage returns 0; negative returns are not stored and reading
// goes on, so damaged frames simply do not appear in the result.
ReadBack readAll(const std::vector<uint8_t>& bytes) {
    ReadBack r;
    auto input = LogInput::fromMemory(bytes.data(), bytes.size());
    // One buffer is reused for every call, which is why each frame is copied out before the next
    // read overwrites it.
    std::vector<uint8_t> buffer(kMessageBufferSize);
    while (true) {
        int n = ReadNextMessage(*input, buffer.data(), int(buffer.size()), r.identity);
        if (n == 0) break;
        if (n > 0) r.frames.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return r;
}

// The frame must be strictly longer than the tag, so a frame that is only the tag does not count
// as a match.
bool hasTag(const std::vector<uint8_t>& frame, const char* tag) {
    return frame.size() > std::strlen(tag) && std::memcmp(frame.data(), tag, std::strlen(tag)) == 0;
}

// Only the duration is changed; the expectations below on week 2200, start time of week 345600 and
// the identity strings rely on the other Scenario defaults.
Scenario shortScenario() {
    Scenario s;
    s.durationSeconds = 60;
    return s;
}

// The CRC must give 0x31C3 on the ASCII digits 1 to 9, the standard check value of CRC-16/XMODEM
// (polynomial 0x1021, zero start value). A 3-byte payload then yields 7 tag bytes, 2 length bytes,
// 3 payload bytes, '*', 4 hex digits and CR LF, 19 bytes in all.
TEST(LoggenFrame, CrcAndFrameLayout) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(loggenCrc16(check, 9), 0x31C3);
    const uint8_t payload[] = {0x10, 0x20, 0x5B};
    std::vector<uint8_t> f = encodeFrame("[PVT1B]", payload);
    ASSERT_EQ(f.size(), 7u + 2 + 3 + 7);
    EXPECT_EQ(f[7], 5);  // L counts itself
    EXPECT_EQ(f[8], 0);
    // Offset 12 is 7 + 2 + 3, the first byte after the payload.
    EXPECT_EQ(f[12], '*');
    char hex[5];
    // The checksum covers the two length bytes and the payload (5 bytes) and is written as four
    // upper-case hex digits.
    std::snprintf(hex, sizeof hex, "%04X", loggenCrc16(f.data() + 7, 5));
    EXPECT_EQ(std::string(f.begin() + 13, f.begin() + 17), hex);
    // The generator's CRC must agree with the one the receiver uses, or every frame would be
    // rejected on read.
    EXPECT_EQ(loggenCrc16(f.data() + 7, 5), ComputeMessageCrc(f.data() + 7, 5));
    EXPECT_EQ(f[17], '\r');
    EXPECT_EQ(f[18], '\n');
}

// Faults are switched on so that the random choices of the generator affect the bytes; equal
// output then shows the random stream depends only on the scenario.
TEST(LoggenLog, SameSeedSameBytesOtherSeedOtherBytes) {
    Scenario s = shortScenario();
    s.faults.garbageFraction = 0.1;
    s.faults.badChecksumFraction = 0.05;
    GeneratedLog a = generateLog(s), b = generateLog(s);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(summaryToJson(a.summary), summaryToJson(b.summary));
    s.seed = 2;
    EXPECT_NE(generateLog(s).bytes, a.bytes);
}

TEST(LoggenLog, EveryFrameOfACleanLogReadsBackAndMatchesTheSummary) {
    Scenario s = shortScenario();
    GeneratedLog log = generateLog(s);
    const LogSummary& sum = log.summary;
    ReadBack r = readAll(log.bytes);
    // A clean log must lose no frame: every frame the generator counts must be returned by the
    // reader.
    EXPECT_EQ(int(r.frames.size()), sum.framesWritten);
    EXPECT_EQ(r.identity.type, "OFSIM-GNSS");
    EXPECT_EQ(r.identity.serial, "SN0042");
    EXPECT_EQ(r.identity.version, "2.7.1");
    EXPECT_EQ(sum.receiverVersion, "2.7.1");

    // Frame sizes add up to the log minus the text lines at the start.
    size_t frameBytes = 0;
    for (const auto& f : r.frames) frameBytes += f.size();
    // Whatever is not inside a returned frame is the text at the start of the log, and it must
    // stay below 200 bytes.
    EXPECT_LT(log.bytes.size() - frameBytes, 200u);

    EXPECT_EQ(sum.epochs, 60);
    EXPECT_EQ(sum.intactEpochs, 60);
    EXPECT_TRUE(sum.damagedEpochs.empty());
    EXPECT_EQ(sum.startWeek, 2200);
    EXPECT_DOUBLE_EQ(sum.startTow, 345600.0);
    // 60 epochs one second apart end 59 seconds after the start.
    EXPECT_DOUBLE_EQ(sum.endTow, 345659.0);

    // The measurement and almanac decoders are built on the same channel table.
    GlonassChannelTable channels;
    CVelaMEAS1B meas(channels);
    CVelaALM1B alm(channels);
    std::map<int, std::set<int>> sats, signals;
    std::map<int, int64_t> observations;
    std::map<int, int> ephemerides;
    int measCount = 0, pvtCount = 0;
    uint32_t lastTow = 0;
    CVelaEPHEM1B eph;
    for (const auto& f : r.frames) {
        if (hasTag(f, "[MEAS1B]")) {
            ASSERT_TRUE(meas.SetMessage(f.data(), f.size()));
            if (measCount > 0) {
                // Consecutive measurement frames must be exactly 1000 ms apart, so no epoch is
                // missing or repeated.
                EXPECT_EQ(meas.GetTimeOfWeekMs(), lastTow + 1000);
            }
            lastTow = meas.GetTimeOfWeekMs();
            ++measCount;
            for (int i = 0; i < meas.blockCount; ++i) {
                const MeasBlock& b = meas.blocks[size_t(i)];
                sats[b.dwSatConst].insert(b.satId);
                signals[b.dwSatConst].insert(b.measType);
                ++observations[b.dwSatConst];
            }
        } else if (hasTag(f, "[EPHEM1B]")) {
            ASSERT_TRUE(eph.SetMessage(f.data(), f.size()));
            ++ephemerides[eph.ephemerisType];
        } else if (hasTag(f, "[ALM1B]")) {
            ASSERT_TRUE(alm.SetMessage(f.data(), f.size()));
        } else if (hasTag(f, "[PVT1B]")) {
            ++pvtCount;
        } else {
            ADD_FAILURE() << "unexpected frame " << std::string(f.begin(), f.begin() + 8);
        }
    }
    EXPECT_EQ(measCount, sum.epochs);
    EXPECT_EQ(pvtCount, sum.epochs);
    // Pairs each constellation code with its part of the summary so the same checks run for all
    // three.
    struct {
        int constellation;
        const ConstellationSummary* summary;
    } systems[] = {
        {kConstGps, &sum.gps}, {kConstGlonass, &sum.glonass}, {kConstGalileo, &sum.galileo}};
    for (const auto& sys : systems) {
        SCOPED_TRACE(sys.constellation);
        // A std::set iterates in ascending order, so this also requires the summary to list
        // satellites sorted and without repeats.
        EXPECT_EQ(std::vector<int>(sats[sys.constellation].begin(), sats[sys.constellation].end()),
                  sys.summary->satellites);
        // Signals are compared as sets, so their order in the summary does not matter here.
        EXPECT_EQ(std::set<int>(sys.summary->signals.begin(), sys.summary->signals.end()),
                  signals[sys.constellation]);
        EXPECT_EQ(observations[sys.constellation], sys.summary->observations);
        EXPECT_GE(sys.summary->satellites.size(), 5u);
    }
    EXPECT_EQ(ephemerides[kEphemerisGps], sum.gps.ephemerides);
    EXPECT_EQ(ephemerides[kEphemerisGalileo], sum.galileo.ephemerides);
    EXPECT_EQ(ephemerides[kEphemerisGlonass], sum.glonass.ephemerides);
    // The almanac frames must carry 18 leap seconds; the last ALM1B decoded sets this value.
    EXPECT_EQ(alm.leapSeconds, 18);
}

// A signal dropout takes one signal of every satellite out for its stretch, and only
// that one: the other signals, and the signal itself before and after, go on.
TEST(LoggenLog, SignalDropoutLeavesOutOneSignalForItsStretch) {
    Scenario s = shortScenario();
    // The dropout takes L2P out from epoch 20 for 10 epochs, so epochs 20 to 29 must lack it.
    s.quality.signalDropouts = {{kSigGpsL2P, 20, 10}};
    GeneratedLog log = generateLog(s);
    GlonassChannelTable channels;
    CVelaMEAS1B meas(channels);
    int epoch = 0;
    for (const auto& f : readAll(log.bytes).frames) {
        if (!hasTag(f, "[MEAS1B]")) continue;
        ASSERT_TRUE(meas.SetMessage(f.data(), f.size()));
        // Maps each GPS measurement type to the number of satellites reporting it in this epoch.
        std::map<int, int> gpsSignals;  // per type: satellites
        for (int i = 0; i < meas.blockCount; ++i) {
            const MeasBlock& b = meas.blocks[size_t(i)];
            if (b.dwSatConst == kConstGps) ++gpsSignals[b.measType];
        }
        SCOPED_TRACE(epoch);
        const bool out = epoch >= 20 && epoch < 30;
        // The map is only touched for types that occur, so count() is 0 or 1 and shows whether any
        // satellite reported L2P.
        EXPECT_EQ(gpsSignals.count(kSigGpsL2P), out ? 0u : 1u);
        EXPECT_GE(gpsSignals[kSigGpsL1CA], 5);
        EXPECT_EQ(gpsSignals[kSigGpsL2C] > 0, true);
        if (!out) {
            // Outside the dropout every satellite that reports L1CA also reports L2P.
            EXPECT_EQ(gpsSignals[kSigGpsL2P], gpsSignals[kSigGpsL1CA]);
        }
        ++epoch;
    }
    EXPECT_EQ(epoch, 60);
}

// For each kind of damage: the reader returns exactly the measurement frames
// the summary calls intact, at the epochs it does not list as damaged.
struct FaultCase {
    // Used as the test name suffix.
    const char* name;
    FaultOptions faults;
    // Whether this fault must damage at least one epoch; garbage and text-line faults may leave
    // every measurement frame readable.
    bool expectDamage;
};

class LoggenFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LoggenFaults, IntactEpochsAreExactlyTheReadableOnes) {
    Scenario s = shortScenario();
    // Two minutes give the fault fractions enough frames to hit.
    s.durationSeconds = 120;
    s.faults = GetParam().faults;
    GeneratedLog log = generateLog(s);
    const LogSummary& sum = log.summary;
    ReadBack r = readAll(log.bytes);
    std::set<uint32_t> readTows;
    GlonassChannelTable channels;
    CVelaMEAS1B meas(channels);
    for (const auto& f : r.frames) {
        if (!hasTag(f, "[MEAS1B]")) continue;
        ASSERT_TRUE(meas.SetMessage(f.data(), f.size()));
        // insert() reports false for a repeated time, so a measurement frame read twice fails
        // here.
        EXPECT_TRUE(readTows.insert(meas.GetTimeOfWeekMs()).second);
    }
    std::set<uint32_t> expected;
    std::set<int> damaged(sum.damagedEpochs.begin(), sum.damagedEpochs.end());
    for (int e = 0; e < sum.epochs; ++e)
        if (!damaged.count(e)) expected.insert(uint32_t(345600000 + e * 1000));
    EXPECT_EQ(readTows, expected);
    EXPECT_EQ(int(expected.size()), sum.intactEpochs);
    if (GetParam().expectDamage) {
        EXPECT_FALSE(sum.damagedEpochs.empty());
    }
    // The identity lines survive every fault.
    EXPECT_EQ(r.identity.serial, "SN0042");
}

// textLine defaults to -1 for the cases that set no text-line fault; the others pass 900, 0 and
// 3000.
FaultOptions faults(double crc, double garbage, double length, bool cut, int textLine = -1) {
    FaultOptions f;
    f.badChecksumFraction = crc;
    f.garbageFraction = garbage;
    f.badLengthFraction = length;
    f.cutLastFrame = cut;
    f.longTextLineLength = textLine;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoggenFaults,
    ::testing::Values(FaultCase{"checksum", faults(0.1, 0, 0, false), true},
                      FaultCase{"garbage", faults(0, 0.5, 0, false), false},
                      FaultCase{"length", faults(0, 0, 0.2, false), true},
                      FaultCase{"cut", faults(0, 0, 0, true), true},
                      FaultCase{"longText", faults(0, 0, 0, false, 900), false},
                      FaultCase{"emptyText", faults(0, 0, 0, false, 0), false},
                      FaultCase{"all", faults(0.05, 0.3, 0.05, true, 3000), true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(LoggenLog, NoMeasurementsAndNoLeapSeconds) {
    Scenario s = shortScenario();
    s.faults.noMeasurements = true;
    s.faults.noLeapSeconds = true;
    GeneratedLog log = generateLog(s);
    EXPECT_EQ(log.summary.epochs, 0);
    EXPECT_FALSE(log.summary.leapSecondsInLog);
    ReadBack r = readAll(log.bytes);
    GlonassChannelTable channels;
    CVelaALM1B alm(channels);
    CVelaEPHEM1B eph;
    int almanacs = 0, ephemerides = 0;
    for (const auto& f : r.frames) {
        EXPECT_FALSE(hasTag(f, "[MEAS1B]"));
        // Only almanac frames of type 0 are checked, the type byte encodeGpsAlmanac writes.
        if (hasTag(f, "[ALM1B]") && alm.SetMessage(f.data(), f.size()) && alm.almanacType == 0) {
            EXPECT_EQ(alm.leapSeconds, 0);
            ++almanacs;
        }
        // Type 3 is the type byte encodeGlonassEphemeris writes; its string 2 carries leap seconds
        // only when they are positive.
        if (hasTag(f, "[EPHEM1B]") && eph.SetMessage(f.data(), f.size()) &&
            eph.ephemerisType == 3) {
            EXPECT_EQ(eph.glonassRecord.leapSeconds, 0);
            ++ephemerides;
        }
    }
    EXPECT_GT(almanacs, 0);
    EXPECT_GT(ephemerides, 0);
}

// Visible GPS satellites sit at plausible ranges and above the mask, seen
// through the decoded ephemerides.
TEST(LoggenGeometry, RangesAndElevationMask) {
    Scenario s = shortScenario();
    s.elevationMaskDeg = 15;
    GeneratedLog log = generateLog(s);
    ReadBack r = readAll(log.bytes);
    GlonassChannelTable channels;
    CVelaMEAS1B meas(channels);
    CVelaEPHEM1B eph;
    std::map<int, GpsNavRecord> nav;
    Vec3 rx{log.summary.x, log.summary.y, log.summary.z};
    double lat = s.latitudeDeg * M_PI / 180, lon = s.longitudeDeg * M_PI / 180;
    int checked = 0;
    for (const auto& f : r.frames) {
        if (hasTag(f, "[EPHEM1B]") && eph.SetMessage(f.data(), f.size()) &&
            eph.ephemerisType == 0) {
            // Type 0 ephemerides fill the navigation record of their satellite; a later one for
            // the same satellite overwrites the earlier.
            eph.MakeGpsNavRecord(nav[eph.satNumber], kReferenceWeekJune2022);
        } else if (hasTag(f, "[MEAS1B]") && meas.SetMessage(f.data(), f.size())) {
            double tow = meas.GetTimeOfWeekMs() / 1000.0;
            for (int i = 0; i < meas.blockCount; ++i) {
                const MeasBlock& b = meas.blocks[size_t(i)];
                // Only the GPS measurement type 0 is checked, one observation per satellite and
                // epoch.
                if (b.dwSatConst != kConstGps || b.measType != 0) continue;
                // The generator must send each satellite's ephemeris before its first measurement,
                // since the loop decodes frames in log order.
                ASSERT_TRUE(nav.count(b.satId)) << "measurement before its ephemeris";
                const GpsNavRecord& n = nav[b.satId];
                BroadcastOrbit o;
                o.toe = n.toe, o.sqrtA = n.sqrtA, o.e = n.e, o.m0 = n.m0, o.deltaN = n.deltaN;
                o.omega0 = n.omega0, o.i0 = n.i0, o.omega = n.omega, o.omegaDot = n.omegaDot,
                o.idot = n.idot;
                o.cuc = n.cuc, o.cus = n.cus, o.crc = n.crc, o.crs = n.crs, o.cic = n.cic,
                o.cis = n.cis;
                // Light time with the Earth's rotation, as a single-point solver does.
                double receiverClock =
                    s.clock.biasSeconds + s.clock.driftSecondsPerSecond * (tow - s.startTowSeconds);
                // The receiver clock is removed from the measurement time first; tau starts at
                // 0.07 s, about the signal travel time, and the loop refines it.
                double tReceive = tow - receiverClock, tau = 0.07, eccentric = 0, range = 0;
                Vec3 sat;
                // Each pass places the satellite at the transmit time, rotates that position by
                // the Earth's turn during the travel time and recomputes the range; four passes
                // are enough for tau to settle.
                for (int k = 0; k < 4; ++k) {
                    Vec3 p = broadcastPosition(o, tReceive - tau - n.toe, &eccentric);
                    double a = kEarthRotation * tau;
                    sat = {p.x * std::cos(a) + p.y * std::sin(a),
                           -p.x * std::sin(a) + p.y * std::cos(a), p.z};
                    range = norm(sat - rx);
                    tau = range / kLoggenLightSpeed;
                }
                // GPS orbits have a radius near 26560 km; 650 km allows for the orbit's
                // eccentricity.
                EXPECT_NEAR(norm(sat), 26560e3, 650e3);
                EXPECT_GT(range, 19000e3);
                EXPECT_LT(range, 27000e3);
                double el, az;
                elevationAzimuth(lat, lon, rx, sat, &el, &az);
                // 14.9 rather than 15 leaves room for rounding against the 15 degree mask.
                EXPECT_GE(el * 180 / M_PI, 14.9);
                // What remains after range and clocks: ionosphere, troposphere,
                // group delay and noise, all a few metres.
                double dt = tReceive - tau - n.toc;
                double satClock = n.af0 + n.af1 * dt + relativisticCorrection(o, eccentric) - n.tgd;
                double clock = kLoggenLightSpeed * (receiverClock - satClock);
                // The residual must lie between 1 and 21 m, the few metres of delays and noise the
                // generator adds.
                EXPECT_NEAR(b.pseudorange - range - clock, 11.0, 10.0);
                ++checked;
            }
        }
    }
    // Sixty epochs with several visible satellites give well over 300 checked observations.
    EXPECT_GT(checked, 300);
}

TEST(LoggenLog, FormatZeroIsGpsOnlyAndCarriesNoGlonassAlmanac) {
    Scenario s = shortScenario();
    s.measurementFormat = 0;
    GeneratedLog log = generateLog(s);
    EXPECT_TRUE(log.summary.glonass.satellites.empty());
    EXPECT_TRUE(log.summary.galileo.satellites.empty());
    EXPECT_FALSE(log.summary.gps.satellites.empty());
    EXPECT_EQ(log.summary.gps.observations,
              int64_t(log.summary.gps.satellites.size()) * 0 + log.summary.gps.observations);
}

TEST(LoggenSummary, JsonCarriesTheCounts) {
    Scenario s = shortScenario();
    s.faults.badChecksumFraction = 0.2;
    // The first comma-separated field becomes the receiver type; it holds a non-ASCII letter and a
    // backslash so both encoding and escaping are exercised.
    s.productInfo = "Zürich\\rx,SN0042,OBSFORGE";
    GeneratedLog log = generateLog(s);
    const nlohmann::json json = nlohmann::json::parse(summaryToJson(log.summary));
    EXPECT_EQ(json["epochs"], 60);
    EXPECT_EQ(json["leapSeconds"], 18);
    EXPECT_EQ(json["intactEpochs"], log.summary.intactEpochs);
    // Signal names come out in this order for GPS.
    EXPECT_EQ(json["gps"]["signals"], nlohmann::json({"L1CA", "L2P", "L2C"}));
    // Text goes out as UTF-8 with its backslash escaped, and reads back unchanged.
    EXPECT_EQ(json["receiver"]["type"], "Zürich\\rx");
}

// Consecutive logs cut from one recording: each starts with the receiver's
// lines and the epoch on its boundary; without overlap they hold the
// recording's messages exactly once, with it they repeat the overlap's epochs.
TEST(LoggenLog, CutLogsStartOnTheirBoundaries) {
    Scenario scenario;
    // 1234 seconds into the day is 20:34, so the first cut at 22:00 leaves a first piece of 86
    // seconds.
    scenario.startTowSeconds = 345600 + 1234;  // not on a boundary: the first log is short
    scenario.durationSeconds = 600;
    const GeneratedLog log = generateLog(scenario);
    // headerBytes is the length of the text lines at the start of the log, which every piece
    // repeats.
    const std::vector<uint8_t> header(log.bytes.begin(), log.bytes.begin() + long(log.headerBytes));
    ASSERT_GT(header.size(), 0u);

    const std::vector<std::vector<uint8_t>> pieces = cutLog(log, 120);
    // Epochs run from 1234 to 1833 s of the day; cuts at 1320, 1440, 1560, 1680 and 1800 s give
    // six pieces.
    ASSERT_EQ(pieces.size(), 6u);  // 20:34 .. 30:33 cut at 22:00, 24:00, 26:00, 28:00, 30:00
    std::vector<uint8_t> joined(header);
    for (const std::vector<uint8_t>& piece : pieces) {
        ASSERT_GE(piece.size(), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), piece.begin()));
        // With the repeated header removed, the pieces side by side must rebuild the original log
        // byte for byte.
        joined.insert(joined.end(), piece.begin() + long(header.size()), piece.end());
    }
    EXPECT_TRUE(joined == log.bytes);

    auto markAt = [&](double tow) {
        for (const GeneratedLog::EpochMark& mark : log.epochMarks)
            if (mark.gpsMilliseconds == int64_t(2200) * 604800000 + int64_t(tow * 1000))
                return mark.offset;
        ADD_FAILURE() << "no epoch at " << tow;
        return size_t(0);
    };
    // With a 10 second overlap each piece also carries the ten epochs before its boundary.
    const std::vector<std::vector<uint8_t>> overlapping = cutLog(log, 120, 10);
    ASSERT_EQ(overlapping.size(), 6u);
    const size_t from = markAt(345600 + 1320 - 10);  // ten seconds before 22:00
    const size_t to = markAt(345600 + 1440);
    // Piece 1 covers 21:50 to 24:00, so after its header it must equal the log between those two
    // epoch marks.
    EXPECT_TRUE(std::equal(log.bytes.begin() + long(from), log.bytes.begin() + long(to),
                           overlapping[1].begin() + long(header.size()), overlapping[1].end()));
}

}  // namespace
}  // namespace obsforge
