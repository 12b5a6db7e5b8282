/*
 * Decodes ephemeris messages for GPS, Galileo and GLONASS. SetMessage reads the header, a type
 * byte when the version is nonzero and the satellite number, then by type stores the raw GPS
 * subframe words, fills galileoRecord from five Galileo words or fills glonassRecord from four
 * GLONASS strings. GPS is decoded in a second step: MakeGpsNavRecord turns the stored words into a
 * GpsNavRecord, using a reference week to widen the 10-bit week. The helpers read fields in three
 * numberings: wordBits from the top of a 24-bit word, BitString MSB-first across 128 bits, bits
 * and bit from bit 0.
 */
#include "receiver/ephem1b.h"

#include <cmath>

#include "receiver/gps_time.h"

namespace obsforge {

namespace {

constexpr double kPi = 3.141592653589793;

// Bits [first, first + count) of a 24-bit word, counted from 1 at its most
// significant bit as the GPS interface document numbers them.
uint32_t wordBits(uint32_t word, int first, int count) {
    // With first 1 and count 10 the shift is 24 - 0 - 10 = 14, leaving the top ten of the 24 bits.
    return (word >> (24 - (first - 1) - count)) & ((1u << count) - 1);
}

int64_t signExtend(uint64_t value, int bits) {
    uint64_t sign = uint64_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return int64_t(value ^ sign) - int64_t(sign);
}

// A 128-bit Galileo word read as a bit string from its most significant bit.
class BitString {
  public:
    // Holds a reference to the caller's array, which must outlive the reader; reads start at bit 0
    // and are not bounded, so each decoder keeps its total within 128 bits.
    explicit BitString(const uint32_t (&words)[4]) : words_(words) {}
    uint64_t take(int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i, ++position_) {
            uint32_t word = words_[position_ / 32];
            // Bit position p lies in word p / 32 at bit 31 - p % 32, so position 0 is the top bit
            // of the first word.
            value = (value << 1) | ((word >> (31 - position_ % 32)) & 1);
        }
        return value;
    }
    int64_t takeSigned(int count) { return signExtend(take(count), count); }
    void skip(int count) { position_ += count; }

  private:
    const uint32_t (&words_)[4];
    int position_ = 0;
};

// Sign-magnitude value: magnitude, negative when the sign bit is set.
double signMagnitude(uint32_t magnitude, bool negative) {
    return negative ? -double(magnitude) : double(magnitude);
}

uint32_t bits(uint32_t word, int high, int low) {
    // A 32-bit span gets its own mask because 1u << 32 is undefined; bits(w, 10, 0) masks with
    // 0x7FF.
    return (word >> low) & ((high - low == 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1));
}

bool bit(uint32_t word, int index) {
    return (word >> index) & 1;
}

struct GlonassString {
    uint32_t w0, w1, w2;
};

// Velocity, acceleration and position of strings 1 to 3 share one packing.
void decodeStateComponent(const GlonassString& s, double& velocity, double& acceleration,
                          double& position) {
    // Velocity is a 23-bit magnitude (11 bits of w0, top 12 of w1) signed by w0 bit 11;
    // acceleration 4 bits signed by w1 bit 19; position 26 bits (14 of w1, 12 of w2) signed by w1
    // bit 14. The factor 1000 turns kilometres into metres.
    velocity = signMagnitude(bits(s.w0, 10, 0) * 4096 + bits(s.w1, 31, 20), bit(s.w0, 11)) *
               std::ldexp(1.0, -20) * 1000.0;
    acceleration = signMagnitude(bits(s.w1, 18, 15), bit(s.w1, 19)) * std::ldexp(1.0, -30) * 1000.0;
    position = signMagnitude(bits(s.w1, 13, 0) * 4096 + bits(s.w2, 19, 8), bit(s.w1, 14)) *
               std::ldexp(1.0, -11) * 1000.0;
}

}  // namespace

double gpsUraMetres(int uraIndex) {
    static constexpr double kUra[16] = {
        1.0,  double(2.8284f),
        4.0,  double(5.65685f),
        8.0,  double(11.3137f),
        16,   32,
        64,   128,
        256,  512,
        1024, 2048,
        4096, 10000,
    };
    // Indexes are clamped, so anything above 15 reads 10000 and anything negative reads 1.
    if (uraIndex < 0) uraIndex = 0;
    if (uraIndex > 15) uraIndex = 15;
    return kUra[uraIndex];
}

float glonassFtMetres(int ftIndex) {
    static constexpr float kFt[16] = {1,  2,  2.5f, 4,  5,   7,   10,  12,
                                      14, 16, 32,   64, 128, 256, 512, 516};
    // Any index outside 0..15 reads the last entry, 516.
    if (ftIndex < 0 || ftIndex > 15) return kFt[15];
    return kFt[ftIndex];
}

bool CVelaEPHEM1B::SetMessage(const uint8_t* buffer, size_t length) {
    if (!buffer) return false;
    ByteCursor cursor;
    if (!ReadHeader(buffer, length, cursor)) return false;
    // Version 0 messages carry no type byte and are taken as GPS.
    ephemerisType = version != 0 ? ReadU8(&cursor) : uint8_t(kEphemerisGps);
    satNumber = ReadU8(&cursor);
    if (cursor.overrun) return false;
    switch (ephemerisType) {
        case kEphemerisGps: {
            // 72 bytes are 24 three-byte words: subframes 1 to 3, words 3 to 10 each, kept raw for
            // MakeGpsNavRecord.
            if (cursor.remaining() < 72) return false;
            for (uint32_t& word : gpsWords) {
                uint32_t b0 = ReadU8(&cursor), b1 = ReadU8(&cursor), b2 = ReadU8(&cursor);
                word = (b0 << 16) | (b1 << 8) | b2;
            }
            return true;
        }
        case kEphemerisGalileo:
            return decodeGalileo(cursor);
        case kEphemerisGlonass:
            return decodeGlonass(cursor);
        // Accepted, with nothing beyond the satellite number decoded.
        case 2:
        case 4:
        case 5:
            return true;
        default:
            return false;
    }
}

bool CVelaEPHEM1B::decodeGalileo(ByteCursor& cursor) {
    // Five 128-bit words, each four big-endian 32-bit parts.
    if (cursor.remaining() < 80) return false;
    uint32_t words[5][4];
    for (auto& word : words) {
        for (uint32_t& part : word) part = ReadU32BE(&cursor);
    }
    // Angles arrive in semicircles; multiplying by pi gives radians.
    const double semicircle = kPi;
    GalileoNavRecord& r = galileoRecord;

    BitString w1(words[0]);
    w1.skip(6);
    r.iodNav = uint16_t(w1.take(10));
    // toe and toc are counts of 60-second units.
    r.toe = double(w1.take(14)) * 60.0;
    r.m0 = double(w1.takeSigned(32)) * std::ldexp(1.0, -31) * semicircle;
    r.e = double(w1.take(32)) * std::ldexp(1.0, -33);
    r.sqrtA = double(w1.take(32)) * std::ldexp(1.0, -19);

    BitString w2(words[1]);
    w2.skip(16);
    r.omega0 = double(w2.takeSigned(32)) * std::ldexp(1.0, -31) * semicircle;
    r.i0 = double(w2.takeSigned(32)) * std::ldexp(1.0, -31) * semicircle;
    r.omega = double(w2.takeSigned(32)) * std::ldexp(1.0, -31) * semicircle;
    r.idot = double(w2.takeSigned(14)) * std::ldexp(1.0, -43) * semicircle;

    BitString w3(words[2]);
    w3.skip(16);
    r.omegaDot = double(w3.takeSigned(24)) * std::ldexp(1.0, -43) * semicircle;
    r.deltaN = double(w3.takeSigned(16)) * std::ldexp(1.0, -43) * semicircle;
    r.cuc = double(w3.takeSigned(16)) * std::ldexp(1.0, -29);
    r.cus = double(w3.takeSigned(16)) * std::ldexp(1.0, -29);
    r.crc = double(w3.takeSigned(16)) * std::ldexp(1.0, -5);
    r.crs = double(w3.takeSigned(16)) * std::ldexp(1.0, -5);
    r.sisa = uint8_t(w3.take(8));

    BitString w4(words[3]);
    w4.skip(22);
    r.cic = double(w4.takeSigned(16)) * std::ldexp(1.0, -29);
    r.cis = double(w4.takeSigned(16)) * std::ldexp(1.0, -29);
    r.toc = double(w4.take(14)) * 60.0;
    r.af0 = double(w4.takeSigned(31)) * std::ldexp(1.0, -34);
    r.af1 = double(w4.takeSigned(21)) * std::ldexp(1.0, -46);
    r.af2 = double(w4.takeSigned(6)) * std::ldexp(1.0, -59);

    BitString w5(words[4]);
    w5.skip(6 + 11 + 11 + 14 + 5);
    r.bgdE5a = double(w5.takeSigned(10)) * std::ldexp(1.0, -32);
    r.bgdE5b = double(w5.takeSigned(10)) * std::ldexp(1.0, -32);
    const uint32_t e5bHealth = uint32_t(w5.take(2));
    const uint32_t e1bHealth = uint32_t(w5.take(2));
    const uint32_t e5bValidity = uint32_t(w5.take(1));
    const uint32_t e1bValidity = uint32_t(w5.take(1));
    // E5b health in bits 5..4, E1-B health in 3..2, E5b validity in bit 1, E1-B validity in bit 0.
    r.healthBits = uint8_t((e5bHealth << 4) | (e1bHealth << 2) | (e5bValidity << 1) | e1bValidity);
    const int weekNumber = int(w5.take(12));
    const int towSeconds = int(w5.take(20));
    r.transmitTow = uint32_t(towSeconds);

    // The week of word type 5 is the week of transmission; toe may lie in the
    // week before or after it.
    const int difference = towSeconds - int(r.toe);
    int week = weekNumber;
    if (difference >= 302401)
        week = weekNumber + 1;
    else if (difference < -302400)
        week = weekNumber - 1;
    r.week = uint16_t(week);
    r.valid = 1;
    r.reserved[0] = r.reserved[1] = r.reserved[2] = 0;
    return true;
}

bool CVelaEPHEM1B::decodeGlonass(ByteCursor& cursor) {
    // Four strings of three 32-bit words each.
    if (cursor.remaining() < 48) return false;
    GlonassString strings[4];
    for (GlonassString& s : strings) {
        s.w0 = ReadU32(&cursor);
        s.w1 = ReadU32(&cursor);
        s.w2 = ReadU32(&cursor);
    }
    GlonassNavRecord& r = glonassRecord;
    static constexpr uint8_t kP1Minutes[4] = {0, 30, 45, 60};

    const GlonassString& s1 = strings[0];
    // A two-bit index picks 0, 30, 45 or 60 minutes.
    r.p1 = kP1Minutes[bits(s1.w0, 25, 24)];
    // 5-bit hours, 6-bit minutes and a 30-second flag: 3 h, 15 min with the flag gives 11730 s.
    r.tk =
        int32_t(bits(s1.w0, 23, 19) * 3600 + bits(s1.w0, 18, 13) * 60 + (bit(s1.w0, 12) ? 30 : 0));
    decodeStateComponent(s1, r.vx, r.ax, r.x);
    int k = int(s1.w2 >> 20);
    // Values 25 and up stand for negative channels: 31 gives -1.
    r.channel = int16_t(k >= 25 ? k - 32 : k);

    const GlonassString& s2 = strings[1];
    r.bn = uint8_t(bits(s2.w0, 27, 25));
    r.p2 = uint8_t(bit(s2.w0, 24));
    r.tbIndex = uint8_t(bits(s2.w0, 23, 17));
    // tb counts 15-minute steps of 900 s.
    r.tb = int32_t(r.tbIndex) * 900;
    decodeStateComponent(s2, r.vy, r.ay, r.y);
    // Taken only when w2 bits 31..26 are all set; otherwise 0.
    r.leapSeconds = bits(s2.w2, 31, 26) == 0x3F ? int16_t(bits(s2.w2, 25, 20)) : int16_t(0);

    const GlonassString& s3 = strings[2];
    r.p3 = uint8_t(bit(s3.w0, 27));
    r.gammaN = signMagnitude(bits(s3.w0, 25, 16), bit(s3.w0, 26)) * std::ldexp(1.0, -40);
    r.p = uint8_t(bits(s3.w0, 14, 13));
    r.ln = uint8_t(bit(s3.w0, 12));
    decodeStateComponent(s3, r.vz, r.az, r.z);

    const GlonassString& s4 = strings[3];
    r.tauN = signMagnitude(bits(s4.w0, 26, 6), bit(s4.w0, 27)) * std::ldexp(1.0, -30);
    r.deltaTauN = signMagnitude(bits(s4.w0, 4, 1), bit(s4.w0, 5)) * std::ldexp(1.0, -30);
    // Five bits: w0 bit 0 above w1 bits 31..28.
    r.en = uint8_t((bit(s4.w0, 0) << 4) | bits(s4.w1, 31, 28));
    r.p4 = uint8_t(bit(s4.w1, 13));
    r.ft = glonassFtMetres(int(bits(s4.w1, 12, 9)));
    // 6 bits of w1 above 5 bits of w2, so 0..2047.
    r.nt = int32_t(bits(s4.w1, 5, 0) * 32 + bits(s4.w2, 19, 15));
    r.m = uint8_t(bits(s4.w2, 9, 8));

    r.healthy = (r.bn <= 3 && r.ln == 0) ? 1 : 0;
    r.slot = satNumber;
    r.valid = 1;
    // Week and message time come from the message-level fields, timeOfWeekMs converted to seconds.
    r.week = week;
    r.messageTime = timeOfWeekMs / 1000.0;
    return true;
}

// Reads gpsWords as last stored, so it is meaningful only after SetMessage accepted a GPS message;
// sf1, sf2 and sf3 map word numbers 3..10 of each subframe into the array.
void CVelaEPHEM1B::MakeGpsNavRecord(GpsNavRecord& r, int referenceWeek) const {
    auto sf1 = [this](int word) { return gpsWords[size_t(word - 3)]; };
    auto sf2 = [this](int word) { return gpsWords[size_t(8 + word - 3)]; };
    auto sf3 = [this](int word) { return gpsWords[size_t(16 + word - 3)]; };
    // Puts 8 high bits above a full 24-bit word for the 32-bit fields.
    auto joined = [](uint32_t high8, uint32_t low24) { return (uint64_t(high8) << 24) | low24; };
    const double semicircle = kPi;

    const int weekNumber = int(wordBits(sf1(3), 1, 10));
    // Week 0 becomes the start of the reference's 1024-week cycle: reference 2300 gives 2300 - 252
    // = 2048.
    r.week = weekNumber > 0 ? widenWeek(weekNumber, referenceWeek)
                            : referenceWeek - referenceWeek % 1024;
    r.l2Codes = int(wordBits(sf1(3), 11, 2));
    r.uraIndex = int(wordBits(sf1(3), 13, 4));
    r.svAccuracy = gpsUraMetres(r.uraIndex);
    r.svHealthBits = int(wordBits(sf1(3), 17, 6));
    // The top bit of the six health bits.
    r.svHealth = (r.svHealthBits >> 5) & 1;
    r.iodcHigh = int(wordBits(sf1(3), 23, 2));
    r.l2PFlag = int(wordBits(sf1(4), 1, 1));
    r.tgd = double(signExtend(wordBits(sf1(7), 17, 8), 8)) * std::ldexp(1.0, -31);
    r.iodcLow = int(wordBits(sf1(8), 1, 8));
    // Two high bits from word 3 above eight low bits from word 8.
    r.iodc = (r.iodcHigh << 8) | r.iodcLow;
    // toc and toe are counts of 16-second units.
    r.toc = double(wordBits(sf1(8), 9, 16)) * 16.0;
    r.af2 = double(signExtend(wordBits(sf1(9), 1, 8), 8)) * std::ldexp(1.0, -55);
    r.af1 = double(signExtend(wordBits(sf1(9), 9, 16), 16)) * std::ldexp(1.0, -43);
    r.af0 = double(signExtend(wordBits(sf1(10), 1, 22), 22)) * std::ldexp(1.0, -31);

    r.iode = int(wordBits(sf2(3), 1, 8));
    r.crs = double(signExtend(wordBits(sf2(3), 9, 16), 16)) * std::ldexp(1.0, -5);
    r.deltaN = double(signExtend(wordBits(sf2(4), 1, 16), 16)) * std::ldexp(1.0, -43) * semicircle;
    r.m0 = double(signExtend(joined(wordBits(sf2(4), 17, 8), sf2(5)), 32)) * std::ldexp(1.0, -31) *
           semicircle;
    r.cuc = double(signExtend(wordBits(sf2(6), 1, 16), 16)) * std::ldexp(1.0, -29);
    r.e = double(joined(wordBits(sf2(6), 17, 8), sf2(7))) * std::ldexp(1.0, -33);
    r.cus = double(signExtend(wordBits(sf2(8), 1, 16), 16)) * std::ldexp(1.0, -29);
    r.sqrtA = double(joined(wordBits(sf2(8), 17, 8), sf2(9))) * std::ldexp(1.0, -19);
    r.toe = double(wordBits(sf2(10), 1, 16)) * 16.0;

    r.cic = double(signExtend(wordBits(sf3(3), 1, 16), 16)) * std::ldexp(1.0, -29);
    r.omega0 = double(signExtend(joined(wordBits(sf3(3), 17, 8), sf3(4)), 32)) *
               std::ldexp(1.0, -31) * semicircle;
    r.cis = double(signExtend(wordBits(sf3(5), 1, 16), 16)) * std::ldexp(1.0, -29);
    r.i0 = double(signExtend(joined(wordBits(sf3(5), 17, 8), sf3(6)), 32)) * std::ldexp(1.0, -31) *
           semicircle;
    r.crc = double(signExtend(wordBits(sf3(7), 1, 16), 16)) * std::ldexp(1.0, -5);
    r.omega = double(signExtend(joined(wordBits(sf3(7), 17, 8), sf3(8)), 32)) *
              std::ldexp(1.0, -31) * semicircle;
    // This field fills all 24 bits of word 9, so the whole word is sign-extended.
    r.omegaDot = double(signExtend(sf3(9), 24)) * std::ldexp(1.0, -43) * semicircle;
    r.idot = double(signExtend(wordBits(sf3(10), 9, 14), 14)) * std::ldexp(1.0, -43) * semicircle;

    r.transmitTime = timeOfWeekMs * 0.001;
}

}  // namespace obsforge
