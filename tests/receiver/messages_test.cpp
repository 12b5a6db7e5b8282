/*
 * Unit tests for the receiver message decoders. test::PayloadBuilder writes a header (week, time
 * of week in ms, version, sub-type) and a body, and frame() puts a bracketed tag in front. Each
 * decoder's SetMessage takes the bytes and returns whether it accepted them, and the test then
 * reads its fields. MEAS1B cases cover the fixed format 0 block and the packed formats 1 to 3;
 * EPHEM1B cases cover GPS, Galileo and GLONASS ephemerides; ALM1B cases cover the GPS and GLONASS
 * almanacs; PVT1B/PVT2B cases cover the full and compact layouts. One GlonassChannelTable is
 * handed to both the MEAS1B and ALM1B decoders, so channels set by an almanac change the
 * wavelengths used for measurements.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "receiver/alm1b.h"
#include "receiver/ephem1b.h"
#include "receiver/gps_time.h"
#include "receiver/meas1b.h"
#include "receiver/pvt.h"
#include "test_frames.h"

namespace obsforge {
namespace {

using test::PayloadBuilder;

// Metres: the speed of light over the 1575.42 MHz GPS L1 carrier. It turns m/s rates into Doppler
// and ranges into cycles.
constexpr double kL1Wavelength = 0.19029367279836487;

// One satellite of a packed measurement message, raw fields as the receiver packs them.
struct RawSignal {
    uint16_t signalWord;
    uint16_t fineRange;
    uint32_t phaseWord;
};

// Packs a satellite word: signal count from bit 28 up, a 19-bit coarse range at bits 27-9 and a
// 9-bit coarse rate at bits 8-0. The masks stop an oversized range or rate from spilling into the
// next field. For example, (1, 200000, 0x1FF) gives 0x10000000 | 0x061A8000 | 0x1FF.
uint32_t satelliteWord(int signals, uint32_t coarseRange, uint32_t coarseRate) {
    return (uint32_t(signals) << 28) | ((coarseRange & 0x7FFFF) << 9) | (coarseRate & 0x1FF);
}

// Writes the identifier byte and the packed word, then 8 bytes per signal: a 16-bit signal word, a
// 16-bit fine range and a 32-bit phase word. The count in the word is taken from the list, so it
// always matches the signals written.
void addSatellite(PayloadBuilder& payload, uint8_t identifier, uint32_t coarseRange,
                  uint32_t coarseRate, std::initializer_list<RawSignal> signals) {
    payload.u8(identifier).u32(satelliteWord(int(signals.size()), coarseRange, coarseRate));
    for (const RawSignal& s : signals) payload.u16(s.signalWord).u16(s.fineRange).u32(s.phaseWord);
}

// Format 1 signal word: frequency type, code type, cn0 and lock count.
uint16_t format1Word(int frequency, int code, int cn0 = 45, int lock = 3) {
    // Bits 15-13 hold frequency, 12-10 code, 9-4 cn0 and 3-0 lock. The arguments are not masked,
    // so an out-of-range value overlaps the next field.
    return uint16_t((frequency << 13) | (code << 10) | (cn0 << 4) | lock);
}

TEST(Meas1b, DecodesThePackedExample) {
    GlonassChannelTable channels;
    CVelaMEAS1B message(channels);
    const uint32_t finePhase = 0x00123;  // 0x123 / 256 cycles
    PayloadBuilder payload;
    // Format 1 header, then the count of satellites that follow.
    payload.header(2300, 345600000, 1).u8(1);
    // The phase word holds the fine phase in its upper 20 bits and a 12-bit fine rate in the low
    // bits; here the fine phase is 0x123 and the fine rate 0x010.
    addSatellite(payload, 5, 200000, 0x1FF, {{format1Word(0, 0), 1234, (finePhase << 12) | 0x010}});
    auto frame = payload.frame("[MEAS1B]");
    ASSERT_TRUE(message.SetMessage(frame.data(), frame.size()));
    ASSERT_EQ(message.blockCount, 1);
    const MeasBlock& block = message.blocks[0];
    EXPECT_EQ(block.satId, 5);
    EXPECT_EQ(block.measType, 0);
    EXPECT_EQ(block.dwSatConst, kConstGps);
    EXPECT_EQ(block.prValid, 1);
    // Pseudorange is the coarse range in 100 m steps plus the fine range in 0.01 m steps: 200000 x
    // 100 + 1234 x 0.01 = 20000012.34 m.
    EXPECT_DOUBLE_EQ(block.pseudorange, 1234 * 0.01 + 200000 * 100.0);
    EXPECT_NEAR(block.pseudorange, 20000012.34, 1e-6);
    // Carrier phase is the range expressed in L1 cycles plus the fine phase.
    EXPECT_DOUBLE_EQ(block.carrierPhase, 0x123 / 256.0 + block.pseudorange / kL1Wavelength);
    // coarse rate 0x1FF is -10 m/s, fine rate 0x010 is 16 x 0.005 m/s
    EXPECT_DOUBLE_EQ(block.doppler, (16 * 0.005 - 10.0) / kL1Wavelength);
    EXPECT_EQ(block.cn0, 45.0f);
    EXPECT_EQ(block.lockCount, 3);
    EXPECT_EQ(message.GetWeek(), 2300);
    EXPECT_EQ(message.GetTimeOfWeekMs(), 345600000u);
}

// Each case changes one raw field. Fine range 0x8000 drops the pseudorange, bit 31 of the phase
// word drops the phase, and a fine rate of 0x800 (the lowest 12-bit value) drops the Doppler.
// Coarse rate is a signed 9-bit count of 10 m/s, so 0x100 gives -256 x 10 = -2560 and 0x0FF gives
// 2550. Fine rate is a signed 12-bit count of 0.005 m/s, so 0xFFF gives -0.005.
TEST(Meas1b, PackedFieldEdges) {
    GlonassChannelTable channels;
    struct Case {
        const char* name;
        uint8_t identifier;
        uint32_t coarseRate;
        RawSignal signal;
        bool prValid, phaseValid, dopplerValid;
        double rate;  // expected Doppler x wavelength
    } cases[] = {
        {"no pseudorange", 5, 0, {format1Word(0, 0), 0x8000, 0x00100000}, false, true, true, 0},
        {"no phase", 5, 0, {format1Word(0, 0), 100, 0x80000000}, true, false, true, 0},
        {"no doppler", 5, 0, {format1Word(0, 0), 100, 0x00000800}, true, true, false, 0},
        {"coarse rate -2560", 5, 0x100, {format1Word(0, 0), 100, 0}, true, true, true, -2560},
        {"coarse rate +2550", 5, 0x0FF, {format1Word(0, 0), 100, 0}, true, true, true, 2550},
        {"negative fine rate", 5, 0, {format1Word(0, 0), 100, 0xFFF}, true, true, true, -0.005},
    };
    for (const Case& c : cases) {
        CVelaMEAS1B message(channels);
        PayloadBuilder payload;
        payload.header(2300, 1000, 1).u8(1);
        addSatellite(payload, c.identifier, 210000, c.coarseRate, {c.signal});
        auto frame = payload.frame("[MEAS1B]");
        ASSERT_TRUE(message.SetMessage(frame.data(), frame.size())) << c.name;
        const MeasBlock& block = message.blocks[0];
        EXPECT_EQ(block.prValid, c.prValid) << c.name;
        EXPECT_EQ(block.phaseValid, c.phaseValid) << c.name;
        EXPECT_EQ(block.dopplerValid, c.dopplerValid) << c.name;
        // Without a range, the carrier phase is zero too, even when the phase word is valid,
        // because the phase is built on the range.
        if (!c.prValid) {
            EXPECT_EQ(block.pseudorange, 0) << c.name;
            EXPECT_EQ(block.carrierPhase, 0) << c.name;
        }
        if (c.dopplerValid) {
            // Doppler times wavelength gives back the m/s rate that the raw fields encode.
            EXPECT_NEAR(block.doppler * kL1Wavelength, c.rate, 1e-9) << c.name;
        }
    }
}

// Identifier 100 is not in the decoder's satellite list. Format 1 drops its two signals and keeps
// satellite 7, giving one block. Format 2 rejects the whole message and leaves blockCount at 0.
TEST(Meas1b, UnlistedSatellitesSkippedInFormat1RefusedInFormat2) {
    GlonassChannelTable channels;
    for (int format : {1, 2}) {
        CVelaMEAS1B message(channels);
        PayloadBuilder payload;
        payload.header(2300, 1000, uint8_t(format)).u8(2);
        addSatellite(payload, 100, 210000, 0,
                     {{format1Word(0, 0), 1, 0}, {format1Word(0, 0), 2, 0}});
        addSatellite(payload, 7, 210000, 0, {{format1Word(0, 0), 3, 0}});
        auto frame = payload.frame("[MEAS1B]");
        bool decoded = message.SetMessage(frame.data(), frame.size());
        if (format == 1) {
            ASSERT_TRUE(decoded);
            ASSERT_EQ(message.blockCount, 1);
            EXPECT_EQ(message.blocks[0].satId, 7);
        } else {
            EXPECT_FALSE(decoded);
            EXPECT_EQ(message.blockCount, 0);
        }
    }
}

TEST(Meas1b, WavelengthsFollowSignalAndGlonassChannel) {
    GlonassChannelTable channels;
    // Fine range and fine phase are zero here, since 0x100 only sets the fine rate. So pseudorange
    // / carrierPhase equals the wavelength the decoder used.
    auto decodeOne = [&](uint8_t identifier, uint16_t signalWord) {
        CVelaMEAS1B message(channels);
        PayloadBuilder payload;
        payload.header(2300, 1000, 1).u8(1);
        addSatellite(payload, identifier, 210000, 0, {{signalWord, 0, 0x00000100}});
        auto frame = payload.frame("[MEAS1B]");
        EXPECT_TRUE(message.SetMessage(frame.data(), frame.size()));
        const MeasBlock& block = message.blocks[0];
        return block.pseudorange / (block.carrierPhase);  // phase = range / wavelength here
    };
    EXPECT_NEAR(decodeOne(62 + 2, format1Word(1, 0)), 0.25482804879085386, 1e-15);  // Galileo E5a
    // The GLONASS G1 frequency is 1602 MHz plus 562.5 kHz per channel number. A fresh table holds
    // channel 5 for slot 3.
    const double slot3Channel5 = kSpeedOfLight / (1602e6 + 5 * 562.5e3);
    EXPECT_NEAR(decodeOne(40, format1Word(0, 0)), slot3Channel5, 1e-15);  // GLONASS slot 3
    EXPECT_EQ(channels.channel(3), 5);
    // An out-of-range channel makes SetGlonassChannel return 0 and marks the slot invalid, yet the
    // next decode still gives the channel 5 wavelength.
    EXPECT_EQ(channels.SetGlonassChannel(3, 20), 0);
    EXPECT_EQ(channels.channel(3), GlonassChannelTable::kInvalidChannel);
    EXPECT_NEAR(decodeOne(40, format1Word(0, 0)), slot3Channel5, 1e-15);  // wavelength kept
    // Setting -3 returns 1 the first time and 0 when repeated, and slot 25 is refused. The last
    // decode uses frequency type 1, whose G2 frequency is 1246 MHz plus 437.5 kHz per channel,
    // here -3.
    EXPECT_EQ(channels.SetGlonassChannel(3, -3), 1);
    EXPECT_EQ(channels.SetGlonassChannel(3, -3), 0);
    EXPECT_EQ(channels.SetGlonassChannel(25, 1), 0);
    EXPECT_NEAR(decodeOne(40, format1Word(1, 0)), kSpeedOfLight / (1246e6 - 3 * 437.5e3), 1e-15);
}

TEST(Meas1b, RefusesMessagesTooShortOrOfUnknownFormat) {
    GlonassChannelTable channels;
    CVelaMEAS1B message(channels);
    PayloadBuilder fixed;
    // Format 0 fixed blocks are 15 bytes each and follow a 32-bit word. A count of 2 with only 15
    // bytes is therefore short, and the failure resets blockCount to 0.
    fixed.header(2300, 1000, 0).u8(2).u32(0).zeros(15);  // announces two blocks, holds one
    auto frame = fixed.frame("[MEAS1B]");
    EXPECT_FALSE(message.SetMessage(frame.data(), frame.size()));
    EXPECT_EQ(message.blockCount, 0);

    PayloadBuilder format4;
    // A format above 3 is rejected even with a zero count.
    format4.header(2300, 1000, 4).u8(0);
    frame = format4.frame("[MEAS1B]");
    EXPECT_FALSE(message.SetMessage(frame.data(), frame.size()));

    PayloadBuilder cut;
    cut.header(2300, 1000, 1).u8(1).u8(5).u32(satelliteWord(3, 210000, 0)).zeros(8);  // 3 signals,
                                                                                      // 1 present
    frame = cut.frame("[MEAS1B]");
    EXPECT_FALSE(message.SetMessage(frame.data(), frame.size()));
    // A null buffer is rejected whatever length is passed.
    EXPECT_FALSE(message.SetMessage(nullptr, 10));
}

TEST(Meas1b, DecodesFixedBlocks) {
    GlonassChannelTable channels;
    CVelaMEAS1B message(channels);
    PayloadBuilder payload;
    // Format 0 block: a flags byte, an aux byte, the satellite id, a zero byte, the legacy value,
    // cn0 and one more byte, then a 32-bit pseudorange in metres and a 32-bit carrier phase.
    payload.header(2300, 1000, 0).u8(1).u32(0xCAFEBABE);
    payload.u8(0x07).u8(9).u8(12).u8(0).u8(200).u8(44).u8(6).u32(21000000).u32(uint32_t(-5));
    auto frame = payload.frame("[MEAS1B]");
    ASSERT_TRUE(message.SetMessage(frame.data(), frame.size()));
    ASSERT_EQ(message.blockCount, 1);
    const MeasBlock& b = message.blocks[0];
    EXPECT_EQ(message.legacyWord, 0xCAFEBABEu);
    EXPECT_EQ(b.prValid, 1);
    // Flags 0x07 give prValid 1 from bit 0, while bits 1 and 2 are kept at their place values 2
    // and 4.
    EXPECT_EQ(b.statusBit1, 2);
    EXPECT_EQ(b.statusBit2, 4);
    EXPECT_EQ(b.auxByte, 9);
    EXPECT_EQ(b.satId, 12);
    EXPECT_EQ(b.legacyValue, 200.0f);
    EXPECT_EQ(b.cn0, 44.0f);
    EXPECT_EQ(b.pseudorange, 21000000.0);
    // uint32_t(-5) comes back as -5, so the phase field is read as signed.
    EXPECT_EQ(b.carrierPhase, -5.0);
    EXPECT_EQ(b.legacyMarker, 255);
    EXPECT_EQ(b.dwSatConst, kConstGps);
}

TEST(Meas1b, Format3TakesConstellationFromItsOwnByte) {
    GlonassChannelTable channels;
    CVelaMEAS1B message(channels);
    PayloadBuilder payload;
    // In format 3 each satellite starts with its own byte: the constellation in the high nibble
    // and 0x02 setting constFlag, then the satellite id. The format 3 signal word has the signal
    // index in bits 15-12, signalFlagA at bit 11, cn0 at bits 9-4 and lock in bits 3-0.
    payload.header(2300, 1000, 3).u8(2);
    // Galileo (1) with constFlag, satellite 11, signal index 1 (E1 B -> type 15)
    payload.u8((1 << 4) | 0x02).u8(11).u32(satelliteWord(1, 230000, 0));
    payload.u16(uint16_t((1 << 12) | (1 << 11) | (40 << 4) | 2)).u16(5).u32(0);
    // GLONASS slot 30 has no carrier: its signal is dropped
    payload.u8(3 << 4).u8(30).u32(satelliteWord(1, 200000, 0));
    payload.u16(uint16_t(0 << 12)).u16(5).u32(0);
    auto frame = payload.frame("[MEAS1B]");
    ASSERT_TRUE(message.SetMessage(frame.data(), frame.size()));
    // Only the Galileo signal is left, so there is one block.
    ASSERT_EQ(message.blockCount, 1);
    EXPECT_EQ(message.blocks[0].dwSatConst, kConstGalileo);
    EXPECT_EQ(message.blocks[0].measType, 15);
    EXPECT_EQ(message.blocks[0].constFlag, 1);
    EXPECT_EQ(message.blocks[0].signalFlagA, 1);
    EXPECT_EQ(message.blocks[0].auxByte, 0);
}

// ---------------------------------------------------------------- EPHEM1B

GpsNavRecord decodeGps(const GpsEphemerisParams& params, uint8_t version = 1) {
    // The header has week 2215 and time of week 7000 ms; transmitTime is that time in seconds
    // (7.0). MakeGpsNavRecord widens the 10-bit broadcast week against the reference week.
    auto frame = encodeGpsEphemeris(MessageHeader{2215, 7000, version, 0}, params);
    CVelaEPHEM1B message;
    EXPECT_TRUE(message.SetMessage(frame.data(), frame.size()));
    EXPECT_EQ(message.ephemerisType, kEphemerisGps);
    GpsNavRecord record;
    message.MakeGpsNavRecord(record, kReferenceWeekJune2022);
    return record;
}

TEST(Ephem1b, GpsWeekHealthAndAccuracy) {
    GpsEphemerisParams params;
    params.prn = 9;
    params.week = 167;
    // Broadcast week 167 becomes 167 + 2048 = 2215, the latest match not after the reference. For
    // 168, 168 + 2048 = 2216 would pass the reference, so 168 + 1024 = 1192 is taken.
    EXPECT_EQ(decodeGps(params).week, 2215);
    params.week = 168;
    EXPECT_EQ(decodeGps(params).week, 1192);
    params.week = 2300;  // 2300 mod 1024 = 252 -> latest such week not after June 2022
    EXPECT_EQ(decodeGps(params).week, 2300 - 1024);

    struct UraCase {
        int index;
        double metres;
    } uraCases[] = {{0, 1.0}, {1, double(2.8284f)}, {6, 16}, {15, 10000}};
    // URA index maps to metres as tabled: index 0 to 1.0, 1 to the float 2.8284, 6 to 16 and 15 to
    // 10000.
    for (const UraCase& c : uraCases) {
        params.uraIndex = c.index;
        EXPECT_EQ(decodeGps(params).svAccuracy, c.metres) << c.index;
    }
    // svHealth is 1 when bit 0x20 is set. With 0x1F it stays 0 while svHealthBits keeps all five
    // low bits, in version 0 frames as well.
    params.svHealth = 0x20;
    EXPECT_EQ(decodeGps(params).svHealth, 1);
    params.svHealth = 0x1F;
    GpsNavRecord unhealthyLowBits = decodeGps(params);
    EXPECT_EQ(unhealthyLowBits.svHealth, 0);
    EXPECT_EQ(unhealthyLowBits.svHealthBits, 0x1F);
    EXPECT_EQ(decodeGps(params, 0).svHealthBits, 0x1F);  // version 0 is GPS without a type byte
    EXPECT_EQ(decodeGps(params).transmitTime, 7.0);
}

// The Galileo week moves when toe and the transmit time of week lie more than half a week (302400
// s) apart. If toe is far ahead of tow the record takes the week before; if far behind, the week
// after. Exactly 302400 s apart leaves the week alone; 302401 s moves it.
TEST(Ephem1b, GalileoWeekFollowsTransmissionTime) {
    struct Case {
        int tow;
        double toe;
        int weekOffset;
    } cases[] = {
        {10, 604000, -1}, {604000, 10, +1}, {400000, 100000, 0}, {302400, 0, 0}, {302401, 0, +1}};
    for (const Case& c : cases) {
        GalileoEphemerisParams params;
        params.prn = 4;
        params.galileoWeek = 1200;
        params.transmitTow = c.tow;
        params.toe = c.toe;
        auto frame = encodeGalileoEphemeris(MessageHeader{2224, 1000, 1, 0}, params);
        CVelaEPHEM1B message;
        ASSERT_TRUE(message.SetMessage(frame.data(), frame.size()));
        EXPECT_EQ(message.ephemerisType, kEphemerisGalileo);
        EXPECT_EQ(message.galileoRecord.week, 1200 + c.weekOffset) << c.tow << " " << c.toe;
        EXPECT_EQ(message.galileoRecord.valid, 1);
        EXPECT_EQ(message.galileoRecord.transmitTow, uint32_t(c.tow));
    }
}

// bn 4 and ln 1 each clear healthy, and a negative frequency channel stays signed. tb is the tb
// index times 900 s, and messageTime is the header's 123456 ms in seconds.
TEST(Ephem1b, GlonassStringFields) {
    struct Case {
        int channel;
        int leapSeconds;
        int bn;
        int ln;
        int expectedChannel, expectedLeap, expectedHealthy;
    } cases[] = {{-5, 0, 0, 0, -5, 0, 1},
                 {3, 2, 0, 0, 3, 2, 1},
                 {3, 0, 4, 0, 3, 0, 0},
                 {0, 18, 0, 1, 0, 18, 0}};
    for (const Case& c : cases) {
        GlonassEphemerisParams params;
        params.slot = 6;
        params.channel = c.channel;
        params.leapSeconds = c.leapSeconds;
        params.bn = c.bn;
        params.ln = c.ln;
        params.x = -12288000.0;
        params.vz = 2000.0;
        params.tbIndex = 40;
        auto frame = encodeGlonassEphemeris(MessageHeader{2224, 123456, 1, 0}, params);
        CVelaEPHEM1B message;
        ASSERT_TRUE(message.SetMessage(frame.data(), frame.size()));
        const GlonassNavRecord& r = message.glonassRecord;
        EXPECT_EQ(r.channel, c.expectedChannel);
        EXPECT_EQ(r.leapSeconds, c.expectedLeap);
        EXPECT_EQ(r.healthy, c.expectedHealthy);
        EXPECT_EQ(r.slot, 6);
        EXPECT_EQ(r.tb, 40 * 900);
        EXPECT_EQ(r.x, -12288000.0);
        EXPECT_EQ(r.vz, 2000.0);
        EXPECT_EQ(r.week, 2224);
        EXPECT_DOUBLE_EQ(r.messageTime, 123.456);
    }
}

TEST(Ephem1b, RefusesUnknownTypesAndShortMessages) {
    CVelaEPHEM1B message;
    auto unknownType =
        PayloadBuilder().header(2224, 1000, 1).u8(6).u8(1).zeros(80).frame("[EPHEM1B]");
    EXPECT_FALSE(message.SetMessage(unknownType.data(), unknownType.size()));
    auto otherConstellation = PayloadBuilder().header(2224, 1000, 1).u8(4).u8(1).frame("[EPHEM1B]");
    EXPECT_TRUE(message.SetMessage(otherConstellation.data(), otherConstellation.size()));
    for (uint8_t type : {0, 1, 3}) {
        auto cut =
            PayloadBuilder().header(2224, 1000, 1).u8(type).u8(1).zeros(40).frame("[EPHEM1B]");
        EXPECT_FALSE(message.SetMessage(cut.data(), cut.size())) << int(type);
    }
}

// ---------------------------------------------------------------- ALM1B

GpsAlmanacMessage plausibleGpsAlmanac() {
    // Builds 32 pages with ids 1 to 32, a common toa and a GPS-sized sqrtA, so every page counts
    // as plausible.
    GpsAlmanacMessage message;
    message.header = MessageHeader{2300, 1000, 0, 0};
    message.referenceWeek = 2300;
    message.referenceToa = 61440;
    for (int i = 0; i < 32; ++i) {
        message.pages[size_t(i)].svId = i + 1;
        message.pages[size_t(i)].toa = 61440;
        message.pages[size_t(i)].sqrtA = 5153.6;
    }
    message.ionoUtc.alpha = {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08};
    message.ionoUtc.beta = {90112, 0, -196608, -65536};
    message.ionoUtc.a0 = 511 * std::ldexp(1.0, -30);
    message.ionoUtc.leapSeconds = 18;
    message.ionoUtc.wnt = 2320;
    message.ionoUtc.wnlsf = 1929;
    return message;
}

TEST(Alm1b, GpsAlmanacYieldsIonosphereUtcAndLeapSeconds) {
    GlonassChannelTable channels;
    CVelaALM1B almanac(channels);
    for (bool shortVariant : {false, true}) {
        GpsAlmanacMessage message = plausibleGpsAlmanac();
        message.shortVariant = shortVariant;
        auto frame = encodeGpsAlmanac(message);
        ASSERT_TRUE(almanac.SetMessage(frame.data(), frame.size())) << shortVariant;
        EXPECT_EQ(almanac.leapSeconds, 18);
        EXPECT_EQ(almanac.utcA0, 511 * std::ldexp(1.0, -30));
        EXPECT_EQ(almanac.utcWeek, 2320);
        EXPECT_EQ(almanac.ionoBeta[0], 90112.0);
        // -5.9605e-08 quantizes to -2^-24.
        EXPECT_EQ(almanac.ionoAlpha[2], -std::ldexp(1.0, -24));
        EXPECT_EQ(almanac.plausiblePages, 32);
    }
}

TEST(Alm1b, WeekFromEightBits) {
    // Picks the full week whose low byte matches and that lies nearest the reference. 2300 is 8 x
    // 256 + 252, so 0x10 gives 9 x 256 + 16 = 2320 (20 away) rather than 2064. For 2305, 0xF0
    // gives 8 x 256 + 240 = 2288.
    EXPECT_EQ(fullWeekFrom8Bit(0x10, 2300), 2320);
    EXPECT_EQ(fullWeekFrom8Bit(0xF0, 2305), 2288);
    EXPECT_EQ(fullWeekFrom8Bit(0xFC, 2300), 2300);
}

TEST(Alm1b, RefusesImplausibleOrMisshapenMessages) {
    GlonassChannelTable channels;
    CVelaALM1B almanac(channels);
    GpsAlmanacMessage noSatellites = plausibleGpsAlmanac();
    // With every svId zeroed, no page is plausible.
    for (auto& page : noSatellites.pages) page.svId = 0;
    auto frame = encodeGpsAlmanac(noSatellites);
    EXPECT_FALSE(almanac.SetMessage(frame.data(), frame.size()));
    EXPECT_EQ(almanac.leapSeconds, 18);  // the page-18 values were still taken

    auto wrongLength =
        PayloadBuilder().header(2300, 1000, 0).u8(0).zeros(852).frame("[ALM1B]");  // L = 861
    EXPECT_FALSE(almanac.SetMessage(wrongLength.data(), wrongLength.size()));
    auto otherType = PayloadBuilder().header(2300, 1000, 0).u8(1).zeros(600).frame("[ALM1B]");
    // A type 1 almanac is rejected here, yet almanacType already holds 1.
    EXPECT_FALSE(almanac.SetMessage(otherType.data(), otherType.size()));
    EXPECT_EQ(almanac.almanacType, 1);
}

// Slots are given as {slot, channel} per position, and glonassSlots is indexed by position from 1,
// so entry 4 is position 5. A valid channel is written into the shared table for its slot; channel
// 20 instead leaves slot 2 marked invalid. Both layouts, with and without strings, are checked.
TEST(Alm1b, GlonassAlmanacSetsChannelsBySlot) {
    GlonassChannelTable channels;
    CVelaALM1B almanac(channels);
    for (bool withStrings : {true, false}) {
        GlonassAlmanacMessage message;
        message.header = MessageHeader{2300, 1000, 0, 0};
        message.withStrings = withStrings;
        message.tauC = -1.5e-7;
        for (int i = 0; i < 24; ++i) message.slots[size_t(i)] = {i + 1, 1};
        message.slots[4] = {7, -5};  // position 5 carries slot 7 ...
        message.slots[6] = {5, 1};   // ... and position 7 slot 5
        message.slots[1] = {2, 20};  // an invalid channel
        auto frame = encodeGlonassAlmanac(message);
        ASSERT_TRUE(almanac.SetMessage(frame.data(), frame.size())) << withStrings;
        EXPECT_EQ(almanac.glonassSlots[5].slot, 7);
        EXPECT_EQ(almanac.glonassSlots[5].channel, -5);
        EXPECT_EQ(channels.channel(7), -5);
        EXPECT_EQ(channels.channel(2), GlonassChannelTable::kInvalidChannel);
        EXPECT_NEAR(almanac.glonassTauC, -1.5e-7, 1e-9);
    }
}

// ---------------------------------------------------------------- PVT1B / PVT2B

TEST(Pvt, CompactLayoutPositions) {
    CVelaPVT1B pvt;
    // Compact layout (version 1): latitude and longitude as signed 32-bit counts of 1/2048 arc
    // second, then a byte of fine nibbles that add n/32768 arc second (high nibble 8 to latitude,
    // low nibble 15 to longitude). Height follows in millimetres, then 35 filler bytes and a zero
    // block mask.
    auto frame = PayloadBuilder()
                     .header(2300, 1000, 1)
                     .u8(1)
                     .u32(2048u * 3600 * 45)
                     .u32(uint32_t(-2048 * 3600 * 10))
                     .u8(0x8F)
                     .u32(123456)
                     .zeros(35)
                     .u8(0)
                     .frame("[PVT1B]");
    ASSERT_TRUE(pvt.SetMessage(frame.data(), frame.size()));
    EXPECT_TRUE(pvt.IsPositionValid());
    EXPECT_DOUBLE_EQ(pvt.GetLatitude(), (2048.0 * 3600 * 45 / 2048 + 8 / 32768.0) / 3600);
    EXPECT_DOUBLE_EQ(pvt.GetLongitude(), (-10 * 3600.0 + 15 / 32768.0) / 3600);
    // Height is divided in float, so the expected value is float(123456) / 1000 widened to double.
    EXPECT_EQ(pvt.GetHeight(), double(123456.0f / 1000.0f));
}

// Expected lengths: the full layout needs a 91-byte body and the compact one 50 bytes, 8 more when
// mask 0x01 is set. Version 2 needs at least 51 bytes. PVT2B frames are 27 bytes longer for
// version 1 (read as full) and 39 longer for version 5 (read as compact). Version 6 is refused.
TEST(Pvt, LayoutsByTagAndVersion) {
    struct Case {
        const char* name;
        bool pvt2;
        uint8_t version;
        size_t bodyBytes;
        uint8_t blockMask;
        bool accepted;
        bool compact;
    } cases[] = {
        {"PVT1B full", false, 0, 91, 0, true, false},
        {"PVT1B full too short (L=99)", false, 0, 90, 0, false, false},
        {"PVT1B compact short (L=59)", false, 1, 50, 0, true, true},
        {"PVT1B compact with a block", false, 1, 58, 0x01, true, true},
        {"PVT1B compact block missing", false, 1, 57, 0x01, false, true},
        {"PVT1B extended needs L > 59", false, 2, 50, 0, false, true},
        {"PVT1B extended", false, 2, 51, 0, true, true},
        {"PVT2B version 1 is full", true, 1, 91 + 27, 0, true, false},
        {"PVT2B version 5", true, 5, 51 + 39, 0, true, true},
        {"version 6", false, 6, 120, 0, false, false},
    };
    for (const Case& c : cases) {
        PayloadBuilder payload;
        payload.header(2300, 1000, c.version);
        if (c.compact) {
            payload.u8(1).u32(0).u32(0).u8(0).u32(0).zeros(35).u8(c.blockMask);
            // Pads the compact body past its 50 bytes up to bodyBytes.
            if (c.bodyBytes > 50) payload.zeros(c.bodyBytes - 50);
        } else {
            payload.u8(1).zeros(c.bodyBytes - 1);
        }
        auto frame = payload.frame(c.pvt2 ? "[PVT2B]" : "[PVT1B]");
        CVelaPVT1B pvt1;
        CVelaPVT2B pvt2;
        // The PVT2B decoder is used through a CVelaPVT1B reference.
        CVelaPVT1B& decoder = c.pvt2 ? pvt2 : pvt1;
        EXPECT_EQ(decoder.SetMessage(frame.data(), frame.size()), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(decoder.compactLayout, c.compact) << c.name;
        }
    }
}

// A full frame decoded after a compact one must clear compactLayout and return the full layout's
// exact values.
TEST(Pvt, FullLayoutAfterCompactReadsFullFields) {
    CVelaPVT1B pvt;
    auto compact = PayloadBuilder().header(2300, 1000, 1).u8(1).zeros(49).frame("[PVT1B]");
    ASSERT_TRUE(pvt.SetMessage(compact.data(), compact.size()));
    auto full = encodePvt1b(MessageHeader{2300, 2000, 0, 0}, 48.5, 11.25, 520.5, true);
    ASSERT_TRUE(pvt.SetMessage(full.data(), full.size()));
    EXPECT_FALSE(pvt.compactLayout);
    EXPECT_EQ(pvt.GetLatitude(), 48.5);
    EXPECT_EQ(pvt.GetLongitude(), 11.25);
    EXPECT_EQ(pvt.GetHeight(), 520.5);
    EXPECT_TRUE(pvt.IsPositionValid());
}

TEST(MessageBase, HeaderComesFromTheBytesAfterTheTag) {
    auto frame = PayloadBuilder().header(0x1234, 0x01020304, 0x5, 0xA).frame("[MEAS1B]");
    // Header fields are little-endian. With the 8-byte tag and two more bytes in front, the week
    // starts at byte 10.
    EXPECT_EQ(frame[10], 0x34);
    EXPECT_EQ(frame[11], 0x12);
    GlonassChannelTable channels;
    CVelaMEAS1B message(channels);
    message.SetMessage(frame.data(), frame.size());
    EXPECT_EQ(message.GetWeek(), 0x1234);
    EXPECT_EQ(message.GetTimeOfWeekMs(), 0x01020304u);
    EXPECT_EQ(message.GetVersion(), 5);
    EXPECT_EQ(message.GetSubType(), 0xA);
}

}  // namespace
}  // namespace obsforge
