// Round trips: frames built by the log generator's encoders, decoded by the
// message classes, give back the values that went in; a generated log decoded
// end to end yields the scenario's position through a single-point solution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "receiver/receiver.h"
#include "tools/log_generator.h"

namespace obsforge {
namespace {

// Gives the 90 degree starting elevation in solvePosition.
constexpr double kPiValue = 3.1415926535897932;

MessageHeader header(uint8_t version, uint32_t towMs = 345600000, uint16_t week = 2200) {
    // The default time of week, 345600000 ms, is 345600 s, in week 2200.
    return MessageHeader{week, towMs, version, 0};
}

// ------------------------------------------------------------ MEAS1B

MeasurementMessage sampleMeasurement(int format, const GlonassChannelTable& channels) {
    // Builds 5 satellites with 1 to 5 signals each; format 0 keeps only the GPS satellites. For
    // signal k the range grows by 3.21 m, the phase by 17 cycles from an offset of -1234.5678, the
    // Doppler rate by 0.3 m/s, cn0 by 1 and lock by 3 mod 16. Each later satellite starts 1234567
    // m further out.
    MeasurementMessage m;
    m.header = header(uint8_t(format));
    struct Sat {
        int32_t constellation;
        uint8_t id;
        std::vector<uint8_t> types;
    } sats[] = {{kConstGps, 5, {0, 5, 6, 1, 8}},
                {kConstGps, 31, {0}},
                {kConstGlonass, 3, {9, 11, 10, 12}},
                {kConstGlonass, 10, {9}},
                {kConstGalileo, 12, {15, 16, 17, 19, 21}}};
    double range = 20123456.78;
    for (const Sat& s : sats) {
        if (format == 0 && s.constellation != kConstGps) continue;
        MeasSatellite sat;
        sat.constellation = s.constellation;
        sat.satId = s.id;
        int k = 0;
        for (uint8_t type : s.types) {
            MeasSignal sig;
            sig.measType = type;
            // GLONASS types 9/10 take the slot's G1 wavelength and 11/12 its G2 wavelength from
            // the channel table, so encoder and decoder agree. Other types use signalWavelength.
            sig.wavelength = type == 9 || type == 10    ? channels.g1Wavelength(s.id)
                             : type == 11 || type == 12 ? channels.g2Wavelength(s.id)
                                                        : signalWavelength(type);
            sig.pseudorange = range + 3.21 * k;
            sig.carrierPhase = sig.pseudorange / sig.wavelength - 1234.5678 + 17 * k;
            sig.doppler = (-2345.67 + 0.3 * k) / sig.wavelength;
            sig.cn0 = uint8_t(30 + k);
            sig.lockCount = uint8_t(k * 3 % 16);
            // signalFlagA/B exist only from format 2 on; they take bits 0 and 1 of k.
            if (format >= 2)
                sig.signalFlagA = uint8_t(k & 1), sig.signalFlagB = uint8_t((k >> 1) & 1);
            sat.signals.push_back(sig);
            ++k;
        }
        // constFlag is carried only in format 3's per-satellite byte.
        if (format == 3) sat.constFlag = 1;
        m.satellites.push_back(sat);
        range += 1234567.0;
    }
    return m;
}

class MeasRoundTrip : public ::testing::TestWithParam<int> {};

// Blocks come out in satellite order, then signal order, so index i walks both lists together and
// must end at blockCount.
TEST_P(MeasRoundTrip, EveryFormatGivesTheValuesBack) {
    const int format = GetParam();
    GlonassChannelTable channels;
    MeasurementMessage in = sampleMeasurement(format, channels);
    std::vector<uint8_t> frame = encodeMeasurement(in);
    CVelaMEAS1B meas(channels);
    ASSERT_TRUE(meas.SetMessage(frame.data(), frame.size()));
    EXPECT_EQ(meas.measVersion, format);
    EXPECT_EQ(meas.GetTimeOfWeekMs(), 345600000u);
    size_t i = 0;
    for (const MeasSatellite& sat : in.satellites) {
        for (const MeasSignal& sig : sat.signals) {
            ASSERT_LT(i, meas.blockCount);
            const MeasBlock& b = meas.blocks[i++];
            SCOPED_TRACE(::testing::Message()
                         << "sat " << int(sat.satId) << " type " << int(sig.measType));
            EXPECT_EQ(b.satId, sat.satId);
            EXPECT_EQ(b.measType, sig.measType);
            // Format 0 blocks are expected to report 0 as the constellation.
            EXPECT_EQ(b.dwSatConst, format == 0 ? 0 : sat.constellation);
            EXPECT_EQ(b.cn0, float(sig.cn0));
            EXPECT_EQ(b.lockCount, sig.lockCount);
            EXPECT_EQ(b.prValid, 1);
            if (format == 0) {
                // Format 0 holds whole metres and whole cycles, so values round by up to 0.5.
                EXPECT_NEAR(b.pseudorange, sig.pseudorange, 0.5);
                EXPECT_NEAR(b.carrierPhase, sig.carrierPhase, 0.5);
                EXPECT_EQ(b.dopplerValid, 0);  // the fixed block carries none
                continue;
            }
            // Packed formats round to half a step: 0.01 m fine range, 1/256 cycle fine phase,
            // 0.005 m/s fine rate.
            EXPECT_NEAR(b.pseudorange, sig.pseudorange, 0.005 + 1e-9);
            EXPECT_NEAR(b.carrierPhase, sig.carrierPhase, 0.5 / 256 + 1e-7);
            EXPECT_NEAR(b.doppler * sig.wavelength, sig.doppler * sig.wavelength, 0.0025 + 1e-9);
            EXPECT_EQ(b.phaseValid, 1);
            EXPECT_EQ(b.dopplerValid, 1);
            if (format >= 2) {
                EXPECT_EQ(b.signalFlagA, sig.signalFlagA);
                EXPECT_EQ(b.signalFlagB, sig.signalFlagB);
            }
            if (format == 3) {
                EXPECT_EQ(b.constFlag, 1);
            }
        }
    }
    EXPECT_EQ(i, meas.blockCount);
}

INSTANTIATE_TEST_SUITE_P(Formats, MeasRoundTrip, ::testing::Values(0, 1, 2, 3));

TEST(MeasRoundTrip, AbsentValuesStayAbsent) {
    GlonassChannelTable channels;
    MeasurementMessage m;
    m.header = header(1);
    MeasSatellite sat;
    sat.constellation = kConstGps;
    sat.satId = 7;
    // Each of the three GPS signals drops one value: a has no Doppler, b no phase, c no
    // pseudorange.
    MeasSignal a;
    a.measType = 0;
    a.wavelength = signalWavelength(0);
    a.pseudorange = 21000000.0;
    a.carrierPhase = a.pseudorange / a.wavelength;
    a.hasDoppler = false;
    MeasSignal b = a;
    b.measType = 5;
    b.hasPhase = false;
    b.hasDoppler = true;
    b.doppler = 100;
    MeasSignal c = a;
    c.measType = 6;
    c.hasPseudorange = false;
    sat.signals = {a, b, c};
    m.satellites.push_back(sat);
    std::vector<uint8_t> frame = encodeMeasurement(m);
    CVelaMEAS1B meas(channels);
    ASSERT_TRUE(meas.SetMessage(frame.data(), frame.size()));
    ASSERT_EQ(meas.blockCount, 3);
    EXPECT_EQ(meas.blocks[0].dopplerValid, 0);
    EXPECT_EQ(meas.blocks[0].doppler, 0);
    EXPECT_EQ(meas.blocks[1].phaseValid, 0);
    EXPECT_EQ(meas.blocks[1].carrierPhase, 0);
    EXPECT_EQ(meas.blocks[2].prValid, 0);
    EXPECT_EQ(meas.blocks[2].carrierPhase, 0);  // no range to add the fine phase to
    // The phase stays flagged valid even though its value is zero.
    EXPECT_EQ(meas.blocks[2].phaseValid, 1);
}

// ------------------------------------------------------------ EPHEM1B

GpsEphemerisParams sampleGps() {
    GpsEphemerisParams p;
    p.prn = 17;
    p.week = 2200;
    // svHealth 0x21 has bit 0x20 set, so the decoded record reports svHealth 1.
    p.l2Codes = 1, p.uraIndex = 3, p.svHealth = 0x21, p.l2PFlag = 1;
    p.iodc = 0x2AB, p.iode = 0xAB;
    p.tgd = -1.1641532e-8, p.toc = 352800, p.af0 = -1.2345e-4, p.af1 = -3.4e-12, p.af2 = 0;
    p.crs = -87.5, p.deltaN = 4.5e-9, p.m0 = -2.1, p.cuc = -4.3e-6, p.e = 0.0123, p.cus = 7.8e-6;
    p.sqrtA = 5153.61, p.toe = 352800, p.fitFlag = 0, p.aodo = 0;
    p.cic = -1.1e-7, p.omega0 = 2.9, p.cis = 9e-8, p.i0 = 0.96, p.crc = 250.1, p.omega = -1.7;
    p.omegaDot = -8.1e-9, p.idot = -3.3e-10;
    return p;
}

TEST(EphemRoundTrip, GpsSubframesDecodeToTheQuantizedValues) {
    for (uint8_t version : {0, 1}) {
        SCOPED_TRACE(int(version));
        GpsEphemerisParams p = sampleGps();
        // quantizeGps gives the values the encoder can hold; decoding must return them exactly, in
        // both header versions.
        GpsEphemerisParams q = quantizeGps(p);
        std::vector<uint8_t> frame = encodeGpsEphemeris(header(version), p);
        CVelaEPHEM1B eph;
        ASSERT_TRUE(eph.SetMessage(frame.data(), frame.size()));
        EXPECT_EQ(eph.ephemerisType, 0);
        EXPECT_EQ(eph.satNumber, 17);
        GpsNavRecord r;
        eph.MakeGpsNavRecord(r, kReferenceWeekJune2022);
        // 2200 is not after the reference week, so the 10-bit week widens back to 2200.
        EXPECT_EQ(r.week, 2200);
        EXPECT_EQ(r.l2Codes, 1);
        EXPECT_EQ(r.uraIndex, 3);
        EXPECT_EQ(r.svHealth, 1);
        EXPECT_EQ(r.l2PFlag, 1);
        EXPECT_EQ(r.iodc, 0x2AB);
        EXPECT_EQ(r.iode, 0xAB);
        // transmitTime is the header's 345600000 ms in seconds.
        EXPECT_DOUBLE_EQ(r.transmitTime, 345600.0);
        const double decoded[] = {r.tgd,    r.toc, r.af0, r.af1, r.af2,   r.crs,      r.deltaN,
                                  r.m0,     r.cuc, r.e,   r.cus, r.sqrtA, r.toe,      r.cic,
                                  r.omega0, r.cis, r.i0,  r.crc, r.omega, r.omegaDot, r.idot};
        const double expected[] = {q.tgd,    q.toc, q.af0, q.af1, q.af2,   q.crs,      q.deltaN,
                                   q.m0,     q.cuc, q.e,   q.cus, q.sqrtA, q.toe,      q.cic,
                                   q.omega0, q.cis, q.i0,  q.crc, q.omega, q.omegaDot, q.idot};
        const double original[] = {p.tgd,    p.toc, p.af0, p.af1, p.af2,   p.crs,      p.deltaN,
                                   p.m0,     p.cuc, p.e,   p.cus, p.sqrtA, p.toe,      p.cic,
                                   p.omega0, p.cis, p.i0,  p.crc, p.omega, p.omegaDot, p.idot};
        for (size_t i = 0; i < std::size(decoded); ++i) {
            EXPECT_EQ(decoded[i], expected[i]) << "field " << i;
            // Quantizing moves a value by less than its resolution (1 % at worst here).
            EXPECT_NEAR(expected[i], original[i], std::fabs(original[i]) * 1e-2) << "field " << i;
        }
    }
}

TEST(EphemRoundTrip, GalileoWordsDecodeToTheQuantizedValues) {
    GalileoEphemerisParams p;
    p.prn = 11, p.iodNav = 0x3A5, p.galileoWeek = 1176, p.transmitTow = 345630;
    p.toe = 349200, p.toc = 349200, p.m0 = 1.23, p.e = 0.00045, p.sqrtA = 5440.6;
    p.omega0 = -0.77, p.i0 = 0.977, p.omega = 2.2, p.idot = 2.1e-10, p.omegaDot = -5.4e-9,
    p.deltaN = 3.1e-9;
    p.cuc = 2e-6, p.cus = -3e-6, p.crc = 180.3, p.crs = -40.1, p.cic = 5e-8, p.cis = -6e-8;
    p.af0 = 2.2e-4, p.af1 = -1.1e-11, p.af2 = 0, p.sisa = 107;
    p.bgdE5a = 2.3e-9, p.bgdE5b = -1.9e-9, p.healthE5b = 1, p.healthE1b = 2, p.dvsE5b = 0,
    p.dvsE1b = 1;
    // Galileo values must decode exactly to quantizeGalileo's output.
    GalileoEphemerisParams q = quantizeGalileo(p);
    std::vector<uint8_t> frame = encodeGalileoEphemeris(header(1), p);
    CVelaEPHEM1B eph;
    ASSERT_TRUE(eph.SetMessage(frame.data(), frame.size()));
    ASSERT_EQ(eph.ephemerisType, 1);
    const GalileoNavRecord& r = eph.galileoRecord;
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.week, 1176);
    EXPECT_EQ(r.iodNav, 0x3A5);
    EXPECT_EQ(r.sisa, 107);
    // Expected value (1 << 4) | (2 << 2) | 1 = 25, from healthE5b 1, healthE1b 2 and the one set
    // validity bit.
    EXPECT_EQ(r.healthBits, (1 << 4) | (2 << 2) | 1);
    EXPECT_EQ(r.transmitTow, 345630u);
    const double decoded[] = {r.bgdE5a, r.bgdE5b,   r.m0,     r.e,     r.i0,  r.omega,
                              r.idot,   r.cuc,      r.cus,    r.crc,   r.crs, r.cic,
                              r.cis,    r.toe,      r.toc,    r.af0,   r.af1, r.af2,
                              r.sqrtA,  r.omegaDot, r.deltaN, r.omega0};
    const double expected[] = {q.bgdE5a, q.bgdE5b,   q.m0,     q.e,     q.i0,  q.omega,
                               q.idot,   q.cuc,      q.cus,    q.crc,   q.crs, q.cic,
                               q.cis,    q.toe,      q.toc,    q.af0,   q.af1, q.af2,
                               q.sqrtA,  q.omegaDot, q.deltaN, q.omega0};
    for (size_t i = 0; i < std::size(decoded); ++i)
        EXPECT_EQ(decoded[i], expected[i]) << "field " << i;
}

TEST(EphemRoundTrip, GlonassStringsDecodeToTheQuantizedValues) {
    // Channels -7, -1, 0 and 6 cover both signs and zero. tk is 13 h 27 min 30 s = 48450 s, tb is
    // 55 x 900 = 49500 s, and ftIndex 4 decodes to ft 5.0.
    for (int channel : {-7, -1, 0, 6}) {
        SCOPED_TRACE(channel);
        GlonassEphemerisParams p;
        p.slot = 14, p.channel = channel, p.p1 = 45, p.tk = 3600 * 13 + 60 * 27 + 30;
        p.x = -14123456.7, p.y = 20987654.3, p.z = -3456789.1;
        p.vx = 1234.567, p.vy = -2345.678, p.vz = 3010.2;
        p.ax = 2.79e-6, p.ay = -1.86e-6, p.az = 0;
        p.bn = 2, p.p2 = 1, p.tbIndex = 55, p.leapSeconds = 18, p.p3 = 1, p.gammaN = -2.7e-12,
        p.p = 3, p.ln = 0;
        p.tauN = -1.2345e-4, p.deltaTauN = 2.8e-9, p.en = 17, p.p4 = 1, p.ftIndex = 4, p.nt = 1234,
        p.m = 1;
        GlonassEphemerisParams q = quantizeGlonass(p);
        std::vector<uint8_t> frame = encodeGlonassEphemeris(header(1), p);
        CVelaEPHEM1B eph;
        ASSERT_TRUE(eph.SetMessage(frame.data(), frame.size()));
        ASSERT_EQ(eph.ephemerisType, 3);
        const GlonassNavRecord& r = eph.glonassRecord;
        EXPECT_EQ(r.channel, channel);
        EXPECT_EQ(r.slot, 14);
        EXPECT_EQ(r.p1, 45);
        EXPECT_EQ(r.tk, p.tk);
        EXPECT_EQ(r.tb, 55 * 900);
        EXPECT_EQ(r.tbIndex, 55);
        EXPECT_EQ(r.bn, 2);
        EXPECT_EQ(r.p2, 1);
        EXPECT_EQ(r.p3, 1);
        EXPECT_EQ(r.p, 3);
        EXPECT_EQ(r.ln, 0);
        EXPECT_EQ(r.healthy, 1);
        EXPECT_EQ(r.en, 17);
        EXPECT_EQ(r.p4, 1);
        EXPECT_EQ(r.ft, 5.0f);
        EXPECT_EQ(r.nt, 1234);
        EXPECT_EQ(r.m, 1);
        EXPECT_EQ(r.leapSeconds, 18);
        const double decoded[] = {r.x,  r.y,  r.z,  r.vx,     r.vy,   r.vz,
                                  r.ax, r.ay, r.az, r.gammaN, r.tauN, r.deltaTauN};
        const double expected[] = {q.x,  q.y,  q.z,  q.vx,     q.vy,   q.vz,
                                   q.ax, q.ay, q.az, q.gammaN, q.tauN, q.deltaTauN};
        for (size_t i = 0; i < std::size(decoded); ++i)
            EXPECT_EQ(decoded[i], expected[i]) << "field " << i;
        // The quantized x and tauN must stay within 0.25 m and 0.5 ns of the inputs.
        EXPECT_NEAR(r.x, p.x, 0.25);
        EXPECT_NEAR(r.tauN, p.tauN, 0.5e-9);
    }
}

// ------------------------------------------------------------ ALM1B

TEST(AlmRoundTrip, GpsAlmanacCarriesIonosphereUtcAndLeapSeconds) {
    // 31 of the 32 pages count as plausible, because page 4's sqrtA of 4000 is not. The 16-bit
    // value after the 7-byte tag, read little-endian from bytes 7 and 8, is 862 for the short
    // variant and 863 otherwise.
    for (bool shortVariant : {false, true}) {
        SCOPED_TRACE(shortVariant);
        GpsAlmanacMessage m;
        m.header = header(0);
        m.referenceWeek = 2200;
        // 344064 = 84 x 4096 s.
        m.referenceToa = 344064;
        for (int i = 0; i < 32; ++i) {
            GpsAlmanacPage& page = m.pages[size_t(i)];
            page.svId = i + 1;
            page.toa = 344064;
            page.sqrtA = 5153.6;
            page.e = 0.01;
        }
        m.pages[4].sqrtA = 4000;  // implausible: not counted
        GpsIonoUtc& u = m.ionoUtc;
        u.alpha = {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8};
        u.beta = {90112, 0, -196608, -65536};
        u.a0 = -1.8626e-9, u.a1 = 8.8818e-16, u.tot = 344064, u.wnt = 2200;
        u.leapSeconds = 18, u.wnlsf = 2210, u.dn = 7, u.leapSecondsFuture = 19;
        m.shortVariant = shortVariant;
        GpsIonoUtc q = quantizeIonoUtc(u);
        std::vector<uint8_t> frame = encodeGpsAlmanac(m);
        EXPECT_EQ(frame[7] | (frame[8] << 8), shortVariant ? 862 : 863);
        GlonassChannelTable channels;
        CVelaALM1B alm(channels);
        ASSERT_TRUE(alm.SetMessage(frame.data(), frame.size()));
        EXPECT_EQ(alm.almanacType, 0);
        EXPECT_EQ(alm.referenceWeek, 2200);
        EXPECT_EQ(alm.referenceToa, 344064u);
        EXPECT_EQ(alm.plausiblePages, 31);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(alm.ionoAlpha[size_t(i)], q.alpha[size_t(i)]);
            EXPECT_EQ(alm.ionoBeta[size_t(i)], q.beta[size_t(i)]);
        }
        EXPECT_EQ(alm.utcA0, q.a0);
        EXPECT_EQ(alm.utcA1, q.a1);
        EXPECT_EQ(alm.utcTot, 344064);
        EXPECT_EQ(alm.utcWeek, 2200);
        EXPECT_EQ(alm.leapSeconds, 18);
        EXPECT_EQ(alm.leapWeek, 2210);
        EXPECT_EQ(alm.leapDay, 7);
        EXPECT_EQ(alm.leapSecondsFuture, 19);
    }
}

TEST(AlmRoundTrip, GlonassAlmanacSetsTheChannelTable) {
    for (bool withStrings : {true, false}) {
        for (int dayNumber : {300, 1100}) {  // both splits of tau_c in string 5
            SCOPED_TRACE(::testing::Message() << withStrings << " " << dayNumber);
            GlonassAlmanacMessage m;
            m.header = header(0);
            m.withStrings = withStrings;
            m.dayNumber = dayNumber;
            m.tauC = -9.3e-8;
            const int kChannels[24] = {1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                       -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};
            // Positions are filled in reverse: position i + 1 holds slot 24 - i, so
            // glonassSlots[1] is slot 24, with channel kChannels[23 - i].
            for (int i = 0; i < 24; ++i) m.slots[size_t(i)] = {24 - i, kChannels[23 - i]};
            std::vector<uint8_t> frame = encodeGlonassAlmanac(m);
            // Frames with strings are 22 bytes longer, and only they carry tau_c; without strings
            // glonassTauC stays 0.
            EXPECT_EQ(frame[7] | (frame[8] << 8), withStrings ? 610 : 588);
            GlonassChannelTable channels;
            CVelaALM1B alm(channels);
            ASSERT_TRUE(alm.SetMessage(frame.data(), frame.size()));
            EXPECT_EQ(alm.almanacType, 3);
            for (int i = 0; i < 24; ++i) {
                EXPECT_EQ(alm.glonassSlots[size_t(i + 1)].slot, 24 - i);
                EXPECT_EQ(alm.glonassSlots[size_t(i + 1)].channel, kChannels[23 - i]);
                EXPECT_EQ(channels.channel(24 - i), kChannels[23 - i]);
            }
            if (withStrings) {
                // tau_c comes back within 2^-32 s.
                EXPECT_NEAR(alm.glonassTauC, -9.3e-8, std::ldexp(1.0, -32));
            } else {
                EXPECT_EQ(alm.glonassTauC, 0);
            }
        }
    }
}

// ------------------------------------------------------------ PVT

TEST(PvtRoundTrip, EveryLayoutGivesThePositionBack) {
    // Each case picks a tag, a version and a block mask; the optional blocks the mask adds must
    // not shift the position. Latitude and longitude must come back within the 1/32768 arc second
    // compact step, in degrees. Height must be within 0.1 mm for the full layout and 1 mm for
    // compact.
    const double lat = -33.8688123456, lon = 151.2092987654, height = 58.765;
    struct Case {
        bool pvt2;
        uint8_t version;
        uint8_t mask;
        double tolerance;  // compact: 1/32768 arc second, millimetres
    } cases[] = {{false, 0, 0, 1e-4},    {false, 1, 0, 1e-3}, {false, 1, 0x21, 1e-3},
                 {false, 3, 0x02, 1e-3}, {true, 0, 0, 1e-4},  {true, 1, 0, 1e-4},
                 {true, 2, 0, 1e-3},     {true, 5, 0, 1e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.pvt2 << " v" << int(c.version) << " mask " << int(c.mask));
        PvtMessage m;
        m.header = header(c.version);
        m.pvt2 = c.pvt2;
        m.latitudeDeg = lat, m.longitudeDeg = lon, m.height = height, m.blockMask = c.mask;
        std::vector<uint8_t> frame = encodePvt(m);
        CVelaPVT1B pvt1;
        CVelaPVT2B pvt2;
        CVelaPVT1B& pvt = c.pvt2 ? pvt2 : pvt1;
        ASSERT_TRUE(pvt.SetMessage(frame.data(), frame.size()));
        EXPECT_TRUE(pvt.IsPositionValid());
        EXPECT_NEAR(pvt.GetLatitude(), lat, 1.0 / 32768 / 3600 + 1e-12);
        EXPECT_NEAR(pvt.GetLongitude(), lon, 1.0 / 32768 / 3600 + 1e-12);
        EXPECT_NEAR(pvt.GetHeight(), height, c.tolerance);
    }
    // packCompactPosition(45, -0.5, 1): latitude is exactly 45 x 3600 x 2048 counts, so its fine
    // nibble is 0, and 1 m becomes 1000 mm.
    CompactPosition p = packCompactPosition(45.0, -0.5, 1.0);
    EXPECT_EQ(p.latitudeRaw, 2048 * 3600 * 45);
    EXPECT_EQ(p.fineNibbles >> 4, 0);
    EXPECT_EQ(p.heightMm, 1000);
}

// ------------------------------------------------------------ whole log

// Satellite position and clock at transmission, for a single-point solution.
struct Observation {
    // Earth-fixed satellite position, already rotated for the signal's travel time.
    Vec3 satellite;
    double satelliteClock;  // seconds, as the single-frequency user applies it
    double pseudorange;
    double ionoScale;  // (f_L1 / f)^2
};

// Least-squares solution for x, y, z and the receiver clock bias in metres, so it needs at least 4
// observations. It starts at the earth's centre and runs 10 Gauss-Newton iterations with no
// convergence test.
bool solvePosition(const std::vector<Observation>& obs, const std::array<double, 4>& alpha,
                   const std::array<double, 4>& beta, double tow, Vec3* position) {
    if (obs.size() < 4) return false;
    double x[4] = {0, 0, 0, 0};
    for (int iteration = 0; iteration < 10; ++iteration) {
        double normal[4][5] = {};
        double lat = 0, lon = 0, h = 0;
        Vec3 rx{x[0], x[1], x[2]};
        // At the origin there is no latitude, so the first pass skips the geodetic conversion,
        // elevation and atmosphere and assumes zenith.
        if (iteration > 0) ecefToGeodetic(rx, &lat, &lon, &h);
        for (const Observation& o : obs) {
            double range = norm(o.satellite - rx);
            double el = kPiValue / 2, az = 0;
            if (iteration > 0) elevationAzimuth(lat, lon, rx, o.satellite, &el, &az);
            // Predicted pseudorange is the geometric range plus the receiver bias minus the
            // satellite clock in metres. Later passes add the Klobuchar delay scaled to the
            // signal's frequency, and the troposphere.
            double model = range + x[3] - kLoggenLightSpeed * o.satelliteClock;
            if (iteration > 0) {
                model += kLoggenLightSpeed * klobucharDelay(alpha, beta, lat, lon, az, el, tow) *
                         o.ionoScale;
                model += troposphereDelay(lat, h, el);
            }
            // Partials of the range with respect to the receiver position (the unit vector from
            // satellite to receiver), and 1 for the bias.
            double row[4] = {(rx.x - o.satellite.x) / range, (rx.y - o.satellite.y) / range,
                             (rx.z - o.satellite.z) / range, 1.0};
            double residual = o.pseudorange - model;
            // Accumulates A^T A in columns 0-3 and A^T r in column 4.
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) normal[i][j] += row[i] * row[j];
                normal[i][4] += row[i] * residual;
            }
        }
        for (int i = 0; i < 4; ++i) {  // Gauss-Jordan on the 4x4 normal equations
            // Partial pivoting swaps up the lower row with the largest entry in column i, whole
            // row including the right-hand side.
            for (int k = i + 1; k < 4; ++k)
                if (std::fabs(normal[k][i]) > std::fabs(normal[i][i]))
                    std::swap(normal[i], normal[k]);
            for (int k = 0; k < 4; ++k) {
                if (k == i) continue;
                double f = normal[k][i] / normal[i][i];
                for (int j = i; j < 5; ++j) normal[k][j] -= f * normal[i][j];
            }
        }
        // After elimination only the diagonal is left, so each correction is the right-hand side
        // over its diagonal entry.
        for (int i = 0; i < 4; ++i) x[i] += normal[i][4] / normal[i][i];
    }
    *position = {x[0], x[1], x[2]};
    return true;
}

// Earth-rotation-corrected position at transmission from a position function.
template <class PositionAt>
Vec3 transmitPosition(const Vec3& rx, double pseudorange, PositionAt positionAt, double* travel) {
    // Travel time comes from the pseudorange, about 0.067 s for 20000 km. The satellite is placed
    // at that time before reception, then rotated about z by the angle the earth turns meanwhile,
    // giving its place in the earth-fixed frame at reception.
    double tau = pseudorange / kLoggenLightSpeed;
    Vec3 p = positionAt(tau);
    double a = kEarthRotation * tau;
    *travel = tau;
    return {p.x * std::cos(a) + p.y * std::sin(a), -p.x * std::sin(a) + p.y * std::cos(a), p.z};
    (void)rx;
}

class LogRoundTrip : public ::testing::TestWithParam<int> {};

// Generates a 30 s log in the given measurement format, decodes it frame by frame and solves each
// constellation separately at every 10 s epoch.
TEST_P(LogRoundTrip, SinglePointSolutionsFindTheScenarioPosition) {
    Scenario s;
    s.durationSeconds = 30;
    s.measurementFormat = GetParam();
    s.latitudeDeg = -23.55, s.longitudeDeg = -46.63, s.heightM = 760;
    s.startTowSeconds = 400000;  // daytime ionosphere over the receiver
    GeneratedLog log = generateLog(s);
    Vec3 truth{log.summary.x, log.summary.y, log.summary.z};

    // ReadNextMessage returns the frame length placed in the buffer, and 0 at the end of the
    // input.
    auto input = LogInput::fromMemory(log.bytes.data(), log.bytes.size());
    std::vector<uint8_t> buffer(kMessageBufferSize);
    ReceiverIdentity identity;
    GlonassChannelTable channels;
    CVelaMEAS1B meas(channels);
    CVelaALM1B alm(channels);
    CVelaEPHEM1B eph;
    CVelaPVT1B pvt;
    std::map<int, GpsNavRecord> gps;
    std::map<int, GalileoNavRecord> galileo;
    std::map<int, GlonassNavRecord> glonass;
    std::array<double, 4> alpha{}, beta{};
    int solved = 0;
    while (int n = ReadNextMessage(*input, buffer.data(), int(buffer.size()), identity)) {
        ASSERT_GT(n, 0);
        const uint8_t* f = buffer.data();
        // Dispatches on the tag at the frame start. The GPS almanac (type 0) supplies the
        // Klobuchar alpha and beta. Ephemerides of types 0, 1 and 3 are kept per satellite, a
        // newer one replacing the older.
        if (std::memcmp(f, "[ALM1B]", 7) == 0) {
            ASSERT_TRUE(alm.SetMessage(f, size_t(n)));
            if (alm.almanacType == 0) alpha = alm.ionoAlpha, beta = alm.ionoBeta;
        } else if (std::memcmp(f, "[EPHEM1B]", 9) == 0) {
            ASSERT_TRUE(eph.SetMessage(f, size_t(n)));
            if (eph.ephemerisType == 0)
                eph.MakeGpsNavRecord(gps[eph.satNumber], kReferenceWeekJune2022);
            if (eph.ephemerisType == 1) galileo[eph.satNumber] = eph.galileoRecord;
            if (eph.ephemerisType == 3) glonass[eph.satNumber] = eph.glonassRecord;
        } else if (std::memcmp(f, "[PVT1B]", 7) == 0) {
            ASSERT_TRUE(pvt.SetMessage(f, size_t(n)));
            // Each PVT frame must carry the scenario latitude within 1e-9 degree.
            EXPECT_NEAR(pvt.GetLatitude(), s.latitudeDeg, 1e-9);
        } else if (std::memcmp(f, "[MEAS1B]", 8) == 0) {
            ASSERT_TRUE(meas.SetMessage(f, size_t(n)));
            // Only epochs on whole 10 s are solved, 3 of them in 30 s.
            if (meas.GetTimeOfWeekMs() % 10000 != 0) continue;
            double tow = meas.GetTimeOfWeekMs() / 1000.0;
            std::map<int, std::vector<Observation>> bySystem;
            for (int i = 0; i < meas.blockCount; ++i) {
                const MeasBlock& b = meas.blocks[size_t(i)];
                double travel = 0;
                Observation o;
                o.pseudorange = b.pseudorange;
                // GPS L1 frequency in Hz, the reference for the ionosphere scale.
                double f0 = kLoggenLightSpeed / 0.19029367279836487;
                // GPS and Galileo: the satellite at transmission and its clock, the
                // group delay of the measured signal taken off.
                auto keplerSatellite = [&](const auto& r, double mu, double groupDelay) {
                    // The orbit is evaluated at tow - travel - toe. broadcastPosition also gives
                    // the eccentric anomaly that the relativistic clock term needs, so the clock
                    // is computed after the position.
                    const BroadcastOrbit orbit = keplerOrbit(r, mu);
                    double ecc = 0;
                    o.satellite = transmitPosition(
                        truth, b.pseudorange,
                        [&](double tau) {
                            return broadcastPosition(orbit, tow - tau - r.toe, &ecc);
                        },
                        &travel);
                    // Clock polynomial from toc, at the transmission time.
                    double dt = tow - travel - r.toc;
                    o.satelliteClock = r.af0 + r.af1 * dt + r.af2 * dt * dt +
                                       relativisticCorrection(orbit, ecc) - groupDelay;
                    // Signals taken here get the ionospheric delay unscaled.
                    o.ionoScale = 1.0;
                };
                // One signal per constellation is used: GPS type 0, Galileo type 16 and GLONASS
                // type 9, only for satellites with a stored ephemeris.
                if (b.dwSatConst == kConstGps && b.measType == 0 && gps.count(b.satId)) {
                    const GpsNavRecord& r = gps[b.satId];
                    keplerSatellite(r, kGpsMu, r.tgd);
                    bySystem[kConstGps].push_back(o);
                } else if (b.dwSatConst == kConstGalileo && b.measType == 16 &&
                           galileo.count(b.satId)) {
                    const GalileoNavRecord& r = galileo[b.satId];
                    keplerSatellite(r, kGalileoMu, r.bgdE5b);
                    bySystem[kConstGalileo].push_back(o);
                } else if (b.dwSatConst == kConstGlonass && b.measType == 9 &&
                           glonass.count(b.satId)) {
                    const GlonassNavRecord& r = glonass[b.satId];
                    GlonassEphemerisParams q;
                    q.x = r.x, q.y = r.y, q.z = r.z, q.vx = r.vx, q.vy = r.vy, q.vz = r.vz;
                    q.ax = r.ax, q.ay = r.ay, q.az = r.az;
                    // The GLONASS orbit is built from the broadcast position, velocity and
                    // acceleration, not from Keplerian elements.
                    GlonassEphemerisOrbit orbit(q);
                    // tb is Moscow time of day; bring it next to the GPS time of week.
                    double moscow = std::fmod(tow - s.leapSeconds + 10800.0, 86400.0);
                    // Moscow time is UTC + 3 h: the leap seconds come off GPS time, 10800 s is
                    // added and the result wraps to a day. The offset from tb is then wrapped into
                    // plus or minus 12 h, so a tb near midnight stays close.
                    double sinceTb = moscow - r.tb;
                    if (sinceTb > 43200) sinceTb -= 86400;
                    if (sinceTb < -43200) sinceTb += 86400;
                    o.satellite = transmitPosition(
                        truth, b.pseudorange,
                        [&](double tau) { return orbit.position(sinceTb - tau); }, &travel);
                    // GLONASS clock is -tauN + gammaN x time since tb at transmission.
                    o.satelliteClock = -r.tauN + r.gammaN * (sinceTb - travel);
                    // Ionosphere scale (f_L1 / f_G1)^2, using this slot's channel.
                    double fk = loggenCarrierFrequency(9, channels.channel(b.satId));
                    o.ionoScale = (f0 / fk) * (f0 / fk);
                    bySystem[kConstGlonass].push_back(o);
                }
            }
            // Each constellation is solved on its own and must land within 3 m of the scenario
            // position.
            for (auto& [system, obs] : bySystem) {
                SCOPED_TRACE(::testing::Message() << "system " << system << " at " << tow);
                Vec3 position;
                ASSERT_TRUE(solvePosition(obs, alpha, beta, tow, &position))
                    << obs.size() << " satellites";
                EXPECT_LT(norm(position - truth), 3.0);
                ++solved;
            }
        }
    }
    // Format 0 carries GPS only, so 3 epochs x 1 system = 3; the other formats solve 3 systems per
    // epoch, giving 9.
    EXPECT_EQ(solved, s.measurementFormat == 0 ? 3 : 9);
    // The log's GPS almanac must deliver the quantized alpha[0] of 1.1176e-8.
    EXPECT_EQ(alpha[0], quantizeIonoUtc(GpsIonoUtc{{1.1176e-8, 0, 0, 0}, {}}).alpha[0]);
}

// Runs the whole-log test for formats 0, 1 and 3.
INSTANTIATE_TEST_SUITE_P(Formats, LogRoundTrip, ::testing::Values(0, 1, 3));

}  // namespace
}  // namespace obsforge
