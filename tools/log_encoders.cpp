/*
 * Turns generator data into the binary frames of the log. Each payload starts with a week,
 * time-of-week and version header, gets a message-specific body, and appendFrame wraps it in tag,
 * little-endian length, CRC-16, hex checksum and CR LF. Orbit and clock values are first converted
 * to integer broadcast fields by toField at a fixed scale and width; the quantize functions run
 * the same conversion and scale back, so the generator can work with exactly the values a decoder
 * will see. Measurements use a fixed layout at version 0 and packed layouts for other versions,
 * where each signal needs a code in that format.
 */
#include "tools/log_encoders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace obsforge {

namespace {

// Broadcast angles are in semicircles, so radians are divided by this before scaling.
constexpr double kPi = 3.1415926535897932;

// Rounds value / scale to the nearest integer that fits `bits` bits.
int64_t toField(double value, double scale, int bits, bool isSigned) {
    double r = std::nearbyint(value / scale);
    double lo = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    double hi = isSigned ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    // NaN fails every comparison, so the negated test sends it to the lower bound rather than into
    // an undefined cast.
    if (!(r >= lo)) r = lo;  // also catches NaN
    if (r > hi) r = hi;
    return static_cast<int64_t>(r);
}
// Radians become semicircles first: pi/2 is 0.5, which at scale 2^-31 gives 2^30.
int64_t toAngle(double radians, double scale, int bits) {
    return toField(radians / kPi, scale, bits, true);
}
// Sign-magnitude field of the GLONASS strings.
int64_t toSignMagnitude(double value, double scale, int magnitudeBits) {
    int64_t m = toField(std::fabs(value), scale, magnitudeBits, false);
    return value < 0 ? -m : m;
}
int clampInt(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}

// Only the low 16 bits are written.
void putLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
void putBe24(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// The bytes are taken by shifting, so they come out least significant first whatever the host's
// memory order.
void putF64(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}
void putF32(std::vector<uint8_t>& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putLe32(out, bits);
}

// Places `count` bits of `value` into a 24-bit navigation word; `first` is the
// 1-based bit number of the field's first (most significant) bit.
void putWordBits(uint32_t& word, int first, int count, int64_t value) {
    uint32_t mask = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
    word |= (uint32_t(uint64_t(value)) & mask) << (24 - first - count + 1);
}

// Bit writer over a 128-bit Galileo word, bit 0 being the first transmitted.
void putPageBits(uint32_t* words, int first, int count, int64_t value) {
    for (int i = 0; i < count; ++i) {
        int bit = first + i;
        uint32_t b = uint32_t(uint64_t(value) >> (count - 1 - i)) & 1u;
        words[bit / 32] |= b << (31 - bit % 32);
    }
}

// Stores a sign-magnitude value into a GLONASS string word.
uint32_t signMagnitude(int64_t v, int signBit) {
    uint64_t m = uint64_t(v < 0 ? -v : v);
    return uint32_t(m) | (v < 0 ? (1u << signBit) : 0u);
}

}  // namespace

// Table-driven CRC-16 with polynomial 0x1021, start value 0, no bit reflection and no final XOR.
// The table is built on first use by the static lambda.
uint16_t loggenCrc16(const uint8_t* data, size_t count) {
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

// The length field counts the payload plus its own two bytes and is stored little-endian. The CRC
// runs from the length field over the payload and is appended as '*' and four upper-case hex
// digits, most significant first, then CR LF. Anything already in out stays in front of the frame.
void appendFrame(std::vector<uint8_t>& out, std::string_view tag,
                 std::span<const uint8_t> payload) {
    out.insert(out.end(), tag.begin(), tag.end());
    size_t lengthAt = out.size();
    uint32_t length = uint32_t(payload.size() + 2);
    putLe16(out, length);
    out.insert(out.end(), payload.begin(), payload.end());
    // The pointer is taken after the last insert, so a reallocation during the inserts cannot
    // leave it stale.
    uint16_t crc = loggenCrc16(out.data() + lengthAt, payload.size() + 2);
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('*');
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(uint8_t(kHex[(crc >> shift) & 0xF]));
    out.push_back('\r');
    out.push_back('\n');
}

std::vector<uint8_t> encodeFrame(std::string_view tag, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    // The 9 extra bytes are 2 of length, the '*', 4 hex digits and CR LF.
    out.reserve(tag.size() + payload.size() + 9);
    appendFrame(out, tag, payload);
    return out;
}

// Seven bytes: week as 16 bits, time of week in ms as 32 bits, then the version in the high nibble
// and the subtype in the low nibble of one byte; versions above 15 lose their high bits.
void appendMessageHeader(std::vector<uint8_t>& payload, const MessageHeader& header) {
    putLe16(payload, header.week);
    putLe32(payload, header.timeOfWeekMs);
    payload.push_back(uint8_t((header.version << 4) | (header.subType & 0x0F)));
}

// Text lines carry no length or checksum; the tag is followed directly by the text and CR LF.
void appendTextLine(std::vector<uint8_t>& out, std::string_view tag, std::string_view text) {
    out.insert(out.end(), tag.begin(), tag.end());
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\r');
    out.push_back('\n');
}

// ---------------------------------------------------------------- MEAS1B

int packedSatelliteIdentifier(int constellation, int satId) {
    switch (constellation) {
        case 0:
            return satId >= 1 && satId <= 37 ? satId : -1;
        case 3:
            return satId >= 1 && satId <= 24 ? satId + 37 : -1;
        case 1:
            return satId >= 1 && satId <= 36 ? satId + 61 : -1;
        case 2:
            return (satId >= 120 && satId <= 138) || (satId >= 185 && satId <= 189) ? satId : -1;
        case 4:
            return satId >= 1 && satId <= 46 ? satId + 138 : -1;
        case 5:
            return satId >= 1 && satId <= 10 ? satId + 192 : -1;
        default:
            return -1;
    }
}

// Looks up the frequency and code numbers of a measurement type for formats 1 and 2. Two types are
// handled before the table because they depend on the format: type 14 of constellation 2 gets code
// 2 only in format 2, and type 28 of constellation 4 has frequency 4, which the 2-bit frequency
// field of format 2 cannot hold, so it returns false there. Unknown pairs also return false and
// the signal is left out.
bool packedSignalCodes(int format, int constellation, int measType, int* frequency, int* code) {
    struct Entry {
        int constellation, f, c, type;
    };
    static const Entry kTable[] = {
        {0, 0, 0, 0},  {0, 0, 1, 1},  {0, 0, 2, 2},  {0, 0, 3, 3},  {0, 1, 0, 4},  {0, 1, 1, 5},
        {0, 1, 2, 6},  {0, 2, 0, 7},  {0, 2, 1, 8},  {3, 0, 0, 9},  {3, 0, 1, 10}, {3, 1, 0, 11},
        {3, 1, 1, 12}, {2, 0, 0, 13}, {1, 0, 0, 15}, {1, 0, 1, 16}, {1, 1, 0, 17}, {1, 1, 1, 18},
        {1, 2, 0, 19}, {1, 2, 1, 20}, {1, 3, 2, 21}, {4, 0, 0, 22}, {4, 1, 0, 23}, {4, 2, 0, 24},
        {4, 2, 1, 25}, {4, 3, 0, 26}, {4, 3, 1, 27}, {5, 0, 0, 29}, {5, 0, 2, 30}, {5, 0, 3, 31},
        {5, 1, 0, 32}, {5, 1, 2, 33}, {5, 2, 0, 34}, {5, 2, 1, 35},
    };
    if (constellation == 2 && measType == 14) {
        *frequency = 2;
        *code = format == 2 ? 2 : 0;
        return true;
    }
    if (constellation == 4 && measType == 28) {
        if (format == 2) return false;
        *frequency = 4;
        *code = 0;
        return true;
    }
    for (const Entry& e : kTable) {
        if (e.constellation == constellation && e.type == measType) {
            *frequency = e.f;
            *code = e.c;
            return true;
        }
    }
    return false;
}

// In format 3 a signal is named by its position in a per-constellation list of measurement types,
// e.g. type 5 of constellation 0 is index 2. The index fills the top 4 bits of the signal word;
// constellation 2 has only type 13, and -1 means the signal is left out.
int format3SignalIndex(int constellation, int measType) {
    static const int kGps[] = {0, 1, 5, 6, 4, 8, 7, 2, 3};
    static const int kGal[] = {16, 15, 17, 18, 19, 20, 21};
    static const int kGlo[] = {9, 11, 10, 12};
    static const int kBds[] = {22, 26, 23, 27, 24, 25, 28};
    static const int kQzs[] = {29, 33, 32, 35, 34, 30, 31};
    auto find = [measType](const int* table, int n) {
        for (int i = 0; i < n; ++i)
            if (table[i] == measType) return i;
        return -1;
    };
    switch (constellation) {
        case 0:
            return find(kGps, 9);
        case 1:
            return find(kGal, 7);
        case 2:
            return measType == 13 ? 0 : -1;
        case 3:
            return find(kGlo, 4);
        case 4:
            return find(kBds, 7);
        case 5:
            return find(kQzs, 7);
        default:
            return -1;
    }
}

namespace {

// The count byte is written as 0 and patched at the end. Each signal takes 15 bytes: a flag byte
// with bit 0 set when a pseudorange is present and bits 1 and 2 taken from fixedFlags, five single
// bytes, then pseudorange and carrier phase as 32-bit integers that are zero when absent. After
// 255 signals every further signal, of any satellite, is skipped, since the count is one byte.
void encodeFixedBody(const MeasurementMessage& message, std::vector<uint8_t>& body) {
    size_t countAt = body.size();
    body.push_back(0);
    putLe32(body, message.legacyWord);
    int count = 0;
    for (const MeasSatellite& sat : message.satellites) {
        for (const MeasSignal& s : sat.signals) {
            if (count == 255) break;
            body.push_back(uint8_t((s.hasPseudorange ? 1 : 0) | (s.fixedFlags & 0x06)));
            body.push_back(s.auxByte);
            body.push_back(sat.satId);
            body.push_back(s.measType);
            body.push_back(s.legacyValue);
            body.push_back(s.cn0);
            body.push_back(s.lockCount);
            putLe32(body, s.hasPseudorange ? uint32_t(toField(s.pseudorange, 1.0, 32, false)) : 0u);
            putLe32(body,
                    s.hasPhase ? uint32_t(int32_t(toField(s.carrierPhase, 1.0, 32, true))) : 0u);
            ++count;
        }
    }
    body[countAt] = uint8_t(count);
}

// Each satellite gets one identifier byte (formats 1 and 2) or a constellation byte and a
// satellite byte (format 3), then a 32-bit word with the signal count in bits 28 to 31, a coarse
// range in bits 9 to 27 and a coarse rate in bits 0 to 8. Each signal then adds 8 bytes of values
// relative to those coarse values. Satellites without an identifier are skipped and not counted; a
// satellite none of whose signals has a code still goes out with a count of 0.
void encodePackedBody(const MeasurementMessage& message, int format, std::vector<uint8_t>& body) {
    size_t countAt = body.size();
    body.push_back(0);
    int satCount = 0;
    for (const MeasSatellite& sat : message.satellites) {
        if (satCount == 255) break;
        int identifier = format == 3 ? 0 : packedSatelliteIdentifier(sat.constellation, sat.satId);
        if (identifier < 0) continue;
        // Only signals that have a code in this format go out (at most 15).
        std::vector<const MeasSignal*> signals;
        std::vector<uint16_t> codes;
        for (const MeasSignal& s : sat.signals) {
            if (signals.size() == 15) break;
            uint16_t word = 0;
            // C/N0 fills bits 4 to 9 and the lock count bits 0 to 3 in every format.
            uint16_t common = uint16_t(((s.cn0 & 0x3F) << 4) | (s.lockCount & 0x0F));
            if (format == 3) {
                int index = format3SignalIndex(sat.constellation, s.measType);
                if (index < 0) continue;
                word = uint16_t((index << 12) | ((s.signalFlagA & 1) << 11) |
                                ((s.signalFlagB & 1) << 10) | common);
            } else {
                int f, c;
                if (!packedSignalCodes(format, sat.constellation, s.measType, &f, &c)) continue;
                // Format 1 has 3-bit frequency (13 to 15) and code (10 to 12) fields; format 2
                // narrows both to 2 bits to make room for the two flags at bits 15 and 12.
                if (format == 1)
                    word = uint16_t((f << 13) | (c << 10) | common);
                else
                    word = uint16_t(((s.signalFlagA & 1) << 15) | ((f & 3) << 13) |
                                    ((s.signalFlagB & 1) << 12) | ((c & 3) << 10) | common);
            }
            signals.push_back(&s);
            codes.push_back(word);
        }
        // The coarse values come from the first signal that has them.
        int64_t coarseRange = 0, coarseRate = 0;
        for (const MeasSignal* s : signals) {
            if (s->hasPseudorange) {
                // Units of 100 in 19 unsigned bits, so ranges up to about 52.4e6 fit. E.g.
                // 21234567.89 gives 212346, a base of 21234600, leaving a fine range of -3211
                // hundredths.
                coarseRange = toField(s->pseudorange, 100.0, 19, false);
                break;
            }
        }
        for (const MeasSignal* s : signals) {
            if (s->hasDoppler) {
                // The rate is Doppler times wavelength in units of 10, clamped to a signed 9-bit
                // field, -256 to 255.
                coarseRate = toField(s->doppler * s->wavelength, 10.0, 9, true);
                break;
            }
        }
        if (format == 3) {
            body.push_back(uint8_t(((sat.constellation & 0x0F) << 4) | ((sat.constFlag & 1) << 1)));
            body.push_back(sat.satId);
        } else {
            body.push_back(uint8_t(identifier));
        }
        // The coarse rate is masked because a negative value would otherwise set every upper bit;
        // the coarse range is already clamped to 19 bits and needs no mask.
        putLe32(body, (uint32_t(signals.size()) << 28) | (uint32_t(coarseRange) << 9) |
                          (uint32_t(coarseRate) & 0x1FF));
        double base = double(coarseRange) * 100.0;
        double baseRate = double(coarseRate) * 10.0;
        for (size_t i = 0; i < signals.size(); ++i) {
            const MeasSignal& s = *signals[i];
            // 0x8000 means no usable range: none was measured, or it lies more than 327.67 from
            // the base.
            uint32_t fineRange = 0x8000;
            double decodedRange = 0;
            if (s.hasPseudorange) {
                double f = std::nearbyint((s.pseudorange - base) / 0.01);
                if (f >= -32767 && f <= 32767) {
                    fineRange = uint32_t(int32_t(f)) & 0xFFFF;
                    decodedRange = f * 0.01 + base;
                }
            }
            // 0x80000 marks a missing phase; the field holds 1/256 cycle steps within plus or
            // minus 524287, about 2048 cycles.
            uint32_t finePhase = 0x80000;
            if (s.hasPhase && s.wavelength > 0) {
                // The decoder adds pseudorange / wavelength back, using the
                // pseudorange as it decodes it. Without a pseudorange only the
                // presence of the phase survives; its cycles within 2048 go out.
                double cycles = fineRange == 0x8000 ? std::fmod(s.carrierPhase, 2048.0)
                                                    : s.carrierPhase - decodedRange / s.wavelength;
                double f = std::nearbyint(cycles * 256.0);
                if (f >= -524287 && f <= 524287) finePhase = uint32_t(int32_t(f)) & 0xFFFFF;
            }
            // Rate steps of 0.005 within plus or minus 2047; 0x800 means no rate.
            uint32_t fineRate = 0x800;
            if (s.hasDoppler && s.wavelength > 0) {
                double f = std::nearbyint((s.doppler * s.wavelength - baseRate) / 0.005);
                if (f >= -2047 && f <= 2047) fineRate = uint32_t(int32_t(f)) & 0xFFF;
            }
            putLe16(body, codes[i]);
            putLe16(body, fineRange);
            // Phase fills bits 12 to 31 and the fine rate bits 0 to 11.
            putLe32(body, (finePhase << 12) | fineRate);
        }
        ++satCount;
    }
    body[countAt] = uint8_t(satCount);
}

}  // namespace

std::vector<uint8_t> encodeMeasurement(const MeasurementMessage& message) {
    std::vector<uint8_t> payload;
    payload.reserve(1024);
    appendMessageHeader(payload, message.header);
    // The header version selects the body: version 0 is the fixed layout, any other version is
    // passed on as the packed format number.
    if (message.header.version == 0)
        encodeFixedBody(message, payload);
    else
        encodePackedBody(message, message.header.version, payload);
    return encodeFrame("[MEAS1B]", payload);
}

// ---------------------------------------------------------------- GPS ephemeris

namespace {

// The integer field values of subframes 1 to 3, in the units and widths they are sent with.
struct GpsFields {
    int64_t wn, l2Codes, ura, health, iodc, l2p, tgd, toc, af2, af1, af0;
    int64_t iode, crs, deltaN, m0, cuc, e, cus, sqrtA, toe, fit, aodo;
    int64_t cic, omega0, cis, i0, crc, omega, omegaDot, idot;
};

GpsFields gpsFields(const GpsEphemerisParams& p) {
    GpsFields f{};
    // Only the low 10 bits of the week are kept, so the week is sent modulo 1024.
    f.wn = int64_t(p.week) & 0x3FF;
    f.l2Codes = p.l2Codes & 3;
    f.ura = p.uraIndex & 0xF;
    f.health = p.svHealth & 0x3F;
    f.iodc = p.iodc & 0x3FF;
    f.l2p = p.l2PFlag & 1;
    f.tgd = toField(p.tgd, std::ldexp(1.0, -31), 8, true);
    // Clock and ephemeris reference times are in units of 16 s; e.g. 345600 s becomes 21600.
    f.toc = toField(p.toc, 16.0, 16, false);
    f.af2 = toField(p.af2, std::ldexp(1.0, -55), 8, true);
    f.af1 = toField(p.af1, std::ldexp(1.0, -43), 16, true);
    f.af0 = toField(p.af0, std::ldexp(1.0, -31), 22, true);
    f.iode = p.iode & 0xFF;
    f.crs = toField(p.crs, std::ldexp(1.0, -5), 16, true);
    f.deltaN = toAngle(p.deltaN, std::ldexp(1.0, -43), 16);
    f.m0 = toAngle(p.m0, std::ldexp(1.0, -31), 32);
    f.cuc = toField(p.cuc, std::ldexp(1.0, -29), 16, true);
    f.e = toField(p.e, std::ldexp(1.0, -33), 32, false);
    f.cus = toField(p.cus, std::ldexp(1.0, -29), 16, true);
    f.sqrtA = toField(p.sqrtA, std::ldexp(1.0, -19), 32, false);
    f.toe = toField(p.toe, 16.0, 16, false);
    f.fit = p.fitFlag & 1;
    f.aodo = p.aodo & 0x1F;
    f.cic = toField(p.cic, std::ldexp(1.0, -29), 16, true);
    f.omega0 = toAngle(p.omega0, std::ldexp(1.0, -31), 32);
    f.cis = toField(p.cis, std::ldexp(1.0, -29), 16, true);
    f.i0 = toAngle(p.i0, std::ldexp(1.0, -31), 32);
    f.crc = toField(p.crc, std::ldexp(1.0, -5), 16, true);
    f.omega = toAngle(p.omega, std::ldexp(1.0, -31), 32);
    f.omegaDot = toAngle(p.omegaDot, std::ldexp(1.0, -43), 24);
    f.idot = toAngle(p.idot, std::ldexp(1.0, -43), 14);
    return f;
}

}  // namespace

// Converts to fields and back, so the result holds what a decoder recovers; feeding it in again
// gives the same fields. Values with no field here, such as the week and prn, stay as given, and
// angles are multiplied back from semicircles by pi.
GpsEphemerisParams quantizeGps(const GpsEphemerisParams& p) {
    GpsFields f = gpsFields(p);
    GpsEphemerisParams q = p;
    q.l2Codes = int(f.l2Codes);
    q.uraIndex = int(f.ura);
    q.svHealth = int(f.health);
    q.iodc = int(f.iodc);
    q.iode = int(f.iode);
    q.l2PFlag = int(f.l2p);
    q.tgd = std::ldexp(double(f.tgd), -31);
    q.toc = double(f.toc) * 16.0;
    q.af2 = std::ldexp(double(f.af2), -55);
    q.af1 = std::ldexp(double(f.af1), -43);
    q.af0 = std::ldexp(double(f.af0), -31);
    q.crs = std::ldexp(double(f.crs), -5);
    q.deltaN = std::ldexp(double(f.deltaN), -43) * kPi;
    q.m0 = std::ldexp(double(f.m0), -31) * kPi;
    q.cuc = std::ldexp(double(f.cuc), -29);
    q.e = std::ldexp(double(f.e), -33);
    q.cus = std::ldexp(double(f.cus), -29);
    q.sqrtA = std::ldexp(double(f.sqrtA), -19);
    q.toe = double(f.toe) * 16.0;
    q.fitFlag = int(f.fit);
    q.aodo = int(f.aodo);
    q.cic = std::ldexp(double(f.cic), -29);
    q.omega0 = std::ldexp(double(f.omega0), -31) * kPi;
    q.cis = std::ldexp(double(f.cis), -29);
    q.i0 = std::ldexp(double(f.i0), -31) * kPi;
    q.crc = std::ldexp(double(f.crc), -5);
    q.omega = std::ldexp(double(f.omega), -31) * kPi;
    q.omegaDot = std::ldexp(double(f.omegaDot), -43) * kPi;
    q.idot = std::ldexp(double(f.idot), -43) * kPi;
    return q;
}

// Returns words 3 to 10 of subframes 1, 2 and 3 in that order, 24 data bits each without parity;
// the lambda maps (subframe, word) to an index, so (1, 3) is 0 and (3, 10) is 23. The 10-bit IODC
// and the 32-bit fields are split across two words, the upper part in the first.
std::array<uint32_t, 24> encodeGpsSubframes(const GpsEphemerisParams& p) {
    GpsFields f = gpsFields(p);
    std::array<uint32_t, 24> w{};
    auto word = [&w](int subframe, int number) -> uint32_t& {
        return w[(subframe - 1) * 8 + number - 3];
    };
    // Subframe 1.
    putWordBits(word(1, 3), 1, 10, f.wn);
    putWordBits(word(1, 3), 11, 2, f.l2Codes);
    putWordBits(word(1, 3), 13, 4, f.ura);
    putWordBits(word(1, 3), 17, 6, f.health);
    putWordBits(word(1, 3), 23, 2, f.iodc >> 8);
    putWordBits(word(1, 4), 1, 1, f.l2p);
    putWordBits(word(1, 7), 17, 8, f.tgd);
    putWordBits(word(1, 8), 1, 8, f.iodc & 0xFF);
    putWordBits(word(1, 8), 9, 16, f.toc);
    putWordBits(word(1, 9), 1, 8, f.af2);
    putWordBits(word(1, 9), 9, 16, f.af1);
    putWordBits(word(1, 10), 1, 22, f.af0);
    // Subframe 2.
    putWordBits(word(2, 3), 1, 8, f.iode);
    putWordBits(word(2, 3), 9, 16, f.crs);
    putWordBits(word(2, 4), 1, 16, f.deltaN);
    putWordBits(word(2, 4), 17, 8, f.m0 >> 24);
    putWordBits(word(2, 5), 1, 24, f.m0);
    putWordBits(word(2, 6), 1, 16, f.cuc);
    putWordBits(word(2, 6), 17, 8, f.e >> 24);
    putWordBits(word(2, 7), 1, 24, f.e);
    putWordBits(word(2, 8), 1, 16, f.cus);
    putWordBits(word(2, 8), 17, 8, f.sqrtA >> 24);
    putWordBits(word(2, 9), 1, 24, f.sqrtA);
    putWordBits(word(2, 10), 1, 16, f.toe);
    putWordBits(word(2, 10), 17, 1, f.fit);
    putWordBits(word(2, 10), 18, 5, f.aodo);
    // Subframe 3.
    putWordBits(word(3, 3), 1, 16, f.cic);
    putWordBits(word(3, 3), 17, 8, f.omega0 >> 24);
    putWordBits(word(3, 4), 1, 24, f.omega0);
    putWordBits(word(3, 5), 1, 16, f.cis);
    putWordBits(word(3, 5), 17, 8, f.i0 >> 24);
    putWordBits(word(3, 6), 1, 24, f.i0);
    putWordBits(word(3, 7), 1, 16, f.crc);
    putWordBits(word(3, 7), 17, 8, f.omega >> 24);
    putWordBits(word(3, 8), 1, 24, f.omega);
    putWordBits(word(3, 9), 1, 24, f.omegaDot);
    // Subframe 3 repeats the IODE in its last word.
    putWordBits(word(3, 10), 1, 8, f.iode);
    putWordBits(word(3, 10), 9, 14, f.idot);
    return w;
}

std::vector<uint8_t> encodeGpsEphemeris(const MessageHeader& header,
                                        const GpsEphemerisParams& params) {
    std::vector<uint8_t> payload;
    appendMessageHeader(payload, header);
    // A zero byte is added only when the version is not 0, at the position where the Galileo and
    // GLONASS encoders always write 1 and 3.
    if (header.version != 0) payload.push_back(0);
    payload.push_back(uint8_t(params.prn));
    // 24 words of 3 bytes each, most significant byte first, make 72 bytes.
    for (uint32_t w : encodeGpsSubframes(params)) putBe24(payload, w);
    return encodeFrame("[EPHEM1B]", payload);
}

// ---------------------------------------------------------------- Galileo ephemeris

namespace {

// The integer field values of Galileo words 1 to 5, in their broadcast units and widths.
struct GalileoFields {
    int64_t iod, toe, m0, e, sqrtA, omega0, i0, omega, idot, omegaDot, deltaN;
    int64_t cuc, cus, crc, crs, sisa, cic, cis, toc, af0, af1, af2;
    int64_t ai0, ai1, ai2, bgdA, bgdB, hsB, hsE1, dvsB, dvsE1, wn, tow;
};

GalileoFields galileoFields(const GalileoEphemerisParams& p) {
    GalileoFields f{};
    f.iod = p.iodNav & 0x3FF;
    // Galileo reference times are in units of 60 s in 14 bits.
    f.toe = toField(p.toe, 60.0, 14, false);
    f.m0 = toAngle(p.m0, std::ldexp(1.0, -31), 32);
    f.e = toField(p.e, std::ldexp(1.0, -33), 32, false);
    f.sqrtA = toField(p.sqrtA, std::ldexp(1.0, -19), 32, false);
    f.omega0 = toAngle(p.omega0, std::ldexp(1.0, -31), 32);
    f.i0 = toAngle(p.i0, std::ldexp(1.0, -31), 32);
    f.omega = toAngle(p.omega, std::ldexp(1.0, -31), 32);
    f.idot = toAngle(p.idot, std::ldexp(1.0, -43), 14);
    f.omegaDot = toAngle(p.omegaDot, std::ldexp(1.0, -43), 24);
    f.deltaN = toAngle(p.deltaN, std::ldexp(1.0, -43), 16);
    f.cuc = toField(p.cuc, std::ldexp(1.0, -29), 16, true);
    f.cus = toField(p.cus, std::ldexp(1.0, -29), 16, true);
    f.crc = toField(p.crc, std::ldexp(1.0, -5), 16, true);
    f.crs = toField(p.crs, std::ldexp(1.0, -5), 16, true);
    f.sisa = p.sisa & 0xFF;
    f.cic = toField(p.cic, std::ldexp(1.0, -29), 16, true);
    f.cis = toField(p.cis, std::ldexp(1.0, -29), 16, true);
    f.toc = toField(p.toc, 60.0, 14, false);
    f.af0 = toField(p.af0, std::ldexp(1.0, -34), 31, true);
    f.af1 = toField(p.af1, std::ldexp(1.0, -46), 21, true);
    f.af2 = toField(p.af2, std::ldexp(1.0, -59), 6, true);
    f.ai0 = toField(p.ai0, 0.25, 11, false);
    f.ai1 = toField(p.ai1, std::ldexp(1.0, -8), 11, true);
    f.ai2 = toField(p.ai2, std::ldexp(1.0, -15), 14, true);
    f.bgdA = toField(p.bgdE5a, std::ldexp(1.0, -32), 10, true);
    f.bgdB = toField(p.bgdE5b, std::ldexp(1.0, -32), 10, true);
    f.hsB = p.healthE5b & 3;
    f.hsE1 = p.healthE1b & 3;
    f.dvsB = p.dvsE5b & 1;
    f.dvsE1 = p.dvsE1b & 1;
    f.wn = p.galileoWeek & 0xFFF;
    // The transmit time is masked, not clamped, to 20 bits.
    f.tow = int64_t(p.transmitTow) & 0xFFFFF;
    return f;
}

}  // namespace

// Round trip through the integer fields like quantizeGps, so the generator uses the values a
// decoder recovers; prn is not touched.
GalileoEphemerisParams quantizeGalileo(const GalileoEphemerisParams& p) {
    GalileoFields f = galileoFields(p);
    GalileoEphemerisParams q = p;
    q.iodNav = int(f.iod);
    q.toe = double(f.toe) * 60.0;
    q.m0 = std::ldexp(double(f.m0), -31) * kPi;
    q.e = std::ldexp(double(f.e), -33);
    q.sqrtA = std::ldexp(double(f.sqrtA), -19);
    q.omega0 = std::ldexp(double(f.omega0), -31) * kPi;
    q.i0 = std::ldexp(double(f.i0), -31) * kPi;
    q.omega = std::ldexp(double(f.omega), -31) * kPi;
    q.idot = std::ldexp(double(f.idot), -43) * kPi;
    q.omegaDot = std::ldexp(double(f.omegaDot), -43) * kPi;
    q.deltaN = std::ldexp(double(f.deltaN), -43) * kPi;
    q.cuc = std::ldexp(double(f.cuc), -29);
    q.cus = std::ldexp(double(f.cus), -29);
    q.crc = std::ldexp(double(f.crc), -5);
    q.crs = std::ldexp(double(f.crs), -5);
    q.sisa = int(f.sisa);
    q.cic = std::ldexp(double(f.cic), -29);
    q.cis = std::ldexp(double(f.cis), -29);
    q.toc = double(f.toc) * 60.0;
    q.af0 = std::ldexp(double(f.af0), -34);
    q.af1 = std::ldexp(double(f.af1), -46);
    q.af2 = std::ldexp(double(f.af2), -59);
    q.ai0 = double(f.ai0) * 0.25;
    q.ai1 = std::ldexp(double(f.ai1), -8);
    q.ai2 = std::ldexp(double(f.ai2), -15);
    q.bgdE5a = std::ldexp(double(f.bgdA), -32);
    q.bgdE5b = std::ldexp(double(f.bgdB), -32);
    q.healthE5b = int(f.hsB);
    q.healthE1b = int(f.hsE1);
    q.dvsE5b = int(f.dvsB);
    q.dvsE1b = int(f.dvsE1);
    q.galileoWeek = int(f.wn);
    q.transmitTow = int(f.tow);
    return q;
}

// Builds five 128-bit words, each held in four 32-bit entries, bit 0 being the most significant
// bit of the first entry. Every word starts with its 6-bit type 1 to 5, and types 1 to 4 repeat
// the 10-bit IOD so a decoder can match them. In word 5 the bits 42 to 46 and everything after bit
// 104 stay zero.
std::array<uint32_t, 20> encodeGalileoWords(const GalileoEphemerisParams& p) {
    GalileoFields f = galileoFields(p);
    std::array<uint32_t, 20> w{};
    uint32_t* w1 = &w[0];
    putPageBits(w1, 0, 6, 1);
    putPageBits(w1, 6, 10, f.iod);
    putPageBits(w1, 16, 14, f.toe);
    putPageBits(w1, 30, 32, f.m0);
    putPageBits(w1, 62, 32, f.e);
    putPageBits(w1, 94, 32, f.sqrtA);
    uint32_t* w2 = &w[4];
    putPageBits(w2, 0, 6, 2);
    putPageBits(w2, 6, 10, f.iod);
    putPageBits(w2, 16, 32, f.omega0);
    putPageBits(w2, 48, 32, f.i0);
    putPageBits(w2, 80, 32, f.omega);
    putPageBits(w2, 112, 14, f.idot);
    uint32_t* w3 = &w[8];
    putPageBits(w3, 0, 6, 3);
    putPageBits(w3, 6, 10, f.iod);
    putPageBits(w3, 16, 24, f.omegaDot);
    putPageBits(w3, 40, 16, f.deltaN);
    putPageBits(w3, 56, 16, f.cuc);
    putPageBits(w3, 72, 16, f.cus);
    putPageBits(w3, 88, 16, f.crc);
    putPageBits(w3, 104, 16, f.crs);
    putPageBits(w3, 120, 8, f.sisa);
    uint32_t* w4 = &w[12];
    putPageBits(w4, 0, 6, 4);
    putPageBits(w4, 6, 10, f.iod);
    putPageBits(w4, 16, 6, p.prn & 0x3F);
    putPageBits(w4, 22, 16, f.cic);
    putPageBits(w4, 38, 16, f.cis);
    putPageBits(w4, 54, 14, f.toc);
    putPageBits(w4, 68, 31, f.af0);
    putPageBits(w4, 99, 21, f.af1);
    putPageBits(w4, 120, 6, f.af2);
    uint32_t* w5 = &w[16];
    putPageBits(w5, 0, 6, 5);
    putPageBits(w5, 6, 11, f.ai0);
    putPageBits(w5, 17, 11, f.ai1);
    putPageBits(w5, 28, 14, f.ai2);
    putPageBits(w5, 47, 10, f.bgdA);
    putPageBits(w5, 57, 10, f.bgdB);
    putPageBits(w5, 67, 2, f.hsB);
    putPageBits(w5, 69, 2, f.hsE1);
    putPageBits(w5, 71, 1, f.dvsB);
    putPageBits(w5, 72, 1, f.dvsE1);
    putPageBits(w5, 73, 12, f.wn);
    putPageBits(w5, 85, 20, f.tow);
    return w;
}

std::vector<uint8_t> encodeGalileoEphemeris(const MessageHeader& header,
                                            const GalileoEphemerisParams& params) {
    std::vector<uint8_t> payload;
    appendMessageHeader(payload, header);
    // Type byte 1, then the satellite byte and 20 words of 4 bytes, most significant byte first,
    // 80 bytes in all.
    payload.push_back(1);
    payload.push_back(uint8_t(params.prn));
    for (uint32_t w : encodeGalileoWords(params)) putBe32(payload, w);
    return encodeFrame("[EPHEM1B]", payload);
}

// ---------------------------------------------------------------- GLONASS ephemeris

namespace {

// Sign and magnitude of the orbit and clock values of GLONASS strings 1 to 4, stored as signed
// integers.
struct GlonassFields {
    int64_t x, y, z, vx, vy, vz, ax, ay, az, gamma, tau, dtau;
};

GlonassFields glonassFields(const GlonassEphemerisParams& p) {
    GlonassFields f{};
    // The steps are the broadcast units times 1000, e.g. 2^-11 * 1000 is about 0.488 per position
    // step.
    const double pos = std::ldexp(1.0, -11) * 1000.0;
    const double vel = std::ldexp(1.0, -20) * 1000.0;
    const double acc = std::ldexp(1.0, -30) * 1000.0;
    f.x = toSignMagnitude(p.x, pos, 26);
    f.y = toSignMagnitude(p.y, pos, 26);
    f.z = toSignMagnitude(p.z, pos, 26);
    f.vx = toSignMagnitude(p.vx, vel, 23);
    f.vy = toSignMagnitude(p.vy, vel, 23);
    f.vz = toSignMagnitude(p.vz, vel, 23);
    f.ax = toSignMagnitude(p.ax, acc, 4);
    f.ay = toSignMagnitude(p.ay, acc, 4);
    f.az = toSignMagnitude(p.az, acc, 4);
    f.gamma = toSignMagnitude(p.gammaN, std::ldexp(1.0, -40), 10);
    f.tau = toSignMagnitude(p.tauN, std::ldexp(1.0, -30), 21);
    f.dtau = toSignMagnitude(p.deltaTauN, std::ldexp(1.0, -30), 4);
    return f;
}

// 30, 45 and 60 minutes map to 1, 2 and 3; every other value, including 0, gives 0.
int p1Index(int minutes) {
    switch (minutes) {
        case 30:
            return 1;
        case 45:
            return 2;
        case 60:
            return 3;
        default:
            return 0;
    }
}

// Velocity, acceleration and position of one axis into a string's three words.
void putAxis(std::array<uint32_t, 3>& s, int64_t v, int64_t a, int64_t x) {
    uint32_t vm = signMagnitude(v, 23);  // 23-bit magnitude, sign at bit 23
    s[0] |= ((vm >> 23) & 1u) << 11 | ((vm >> 12) & 0x7FFu);
    s[1] |= (vm & 0xFFFu) << 20;
    uint32_t am = signMagnitude(a, 4);
    s[1] |= ((am >> 4) & 1u) << 19 | (am & 0xFu) << 15;
    uint32_t xm = signMagnitude(x, 26);
    s[1] |= ((xm >> 26) & 1u) << 14 | ((xm >> 12) & 0x3FFFu);
    s[2] |= (xm & 0xFFFu) << 8;
}

}  // namespace

GlonassEphemerisParams quantizeGlonass(const GlonassEphemerisParams& p) {
    GlonassFields f = glonassFields(p);
    GlonassEphemerisParams q = p;
    const double pos = std::ldexp(1.0, -11) * 1000.0;
    const double vel = std::ldexp(1.0, -20) * 1000.0;
    const double acc = std::ldexp(1.0, -30) * 1000.0;
    q.x = double(f.x) * pos;
    q.y = double(f.y) * pos;
    q.z = double(f.z) * pos;
    q.vx = double(f.vx) * vel;
    q.vy = double(f.vy) * vel;
    q.vz = double(f.vz) * vel;
    q.ax = double(f.ax) * acc;
    q.ay = double(f.ay) * acc;
    q.az = double(f.az) * acc;
    q.gammaN = std::ldexp(double(f.gamma), -40);
    q.tauN = std::ldexp(double(f.tau), -30);
    q.deltaTauN = std::ldexp(double(f.dtau), -30);
    // tk goes out with 30 s resolution, so it is rounded down to a multiple of 30 and clamped to
    // the day: 125 becomes 120, 86399 becomes 86370.
    q.tk = clampInt(p.tk / 30 * 30, 0, 86370);
    return q;
}

// Fills four strings of three 32-bit words each and returns them flattened string by string. Every
// value is ORed into words that start at zero, so each field's position must stay separate from
// the others in its word.
std::array<uint32_t, 12> encodeGlonassStrings(const GlonassEphemerisParams& p) {
    GlonassFields f = glonassFields(p);
    std::array<std::array<uint32_t, 3>, 4> s{};
    // String 1: P1, tk, x axis and the frequency channel.
    int tk = clampInt(p.tk, 0, 86399);
    s[0][0] |= uint32_t(p1Index(p.p1)) << 24;
    // Hours in bits 19 to 23, minutes in 13 to 18, and bit 12 set for the second half minute; tk
    // 45015 (12:30:15) gives 12, 30 and 0.
    s[0][0] |= uint32_t(tk / 3600) << 19 | uint32_t((tk % 3600) / 60) << 13 |
               uint32_t(tk % 60 >= 30) << 12;
    putAxis(s[0], f.vx, f.ax, f.x);
    // A negative channel is stored plus 32, so -7 becomes 25, in the bits from 20 up.
    s[0][2] |= uint32_t((p.channel < 0 ? p.channel + 32 : p.channel) & 0xFFF) << 20;
    // String 2: Bn, P2, tb, y axis and the leap seconds.
    s[1][0] |=
        uint32_t(p.bn & 7) << 25 | uint32_t(p.p2 & 1) << 24 | uint32_t(p.tbIndex & 0x7F) << 17;
    putAxis(s[1], f.vy, f.ay, f.y);
    // Leap seconds go out only when positive: bits 26 to 31 all set, the value in 20 to 25.
    // Otherwise the word stays zero and a decoder reads 0.
    if (p.leapSeconds > 0) s[1][2] |= 0xFC000000u | uint32_t(p.leapSeconds & 0x3F) << 20;
    // String 3: P3, gamma_n, P, ln, z axis.
    s[2][0] |= uint32_t(p.p3 & 1) << 27 | signMagnitude(f.gamma, 10) << 16 |
               uint32_t(p.p & 3) << 13 | uint32_t(p.ln & 1) << 12;
    putAxis(s[2], f.vz, f.az, f.z);
    // String 4: tau_n, delta tau_n, En, P4, FT, NT, n, M.
    s[3][0] |=
        signMagnitude(f.tau, 21) << 6 | signMagnitude(f.dtau, 4) << 1 | uint32_t((p.en >> 4) & 1);
    s[3][1] |= uint32_t(p.en & 0xF) << 28 | uint32_t(p.p4 & 1) << 13 |
               uint32_t(p.ftIndex & 0xF) << 9 | uint32_t((p.nt >> 5) & 0x3F);
    s[3][2] |= uint32_t(p.nt & 0x1F) << 15 | uint32_t(p.slot & 0x1F) << 10 | uint32_t(p.m & 3) << 8;
    std::array<uint32_t, 12> out{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) out[i * 3 + k] = s[i][k];
    return out;
}

std::vector<uint8_t> encodeGlonassEphemeris(const MessageHeader& header,
                                            const GlonassEphemerisParams& params) {
    std::vector<uint8_t> payload;
    appendMessageHeader(payload, header);
    // Type byte 3 and the slot byte, then 12 words of 4 bytes, little-endian unlike the big-endian
    // GPS and Galileo words: 48 bytes.
    payload.push_back(3);
    payload.push_back(uint8_t(params.slot));
    for (uint32_t w : encodeGlonassStrings(params)) putLe32(payload, w);
    return encodeFrame("[EPHEM1B]", payload);
}

// ---------------------------------------------------------------- ALM1B

GpsIonoUtc quantizeIonoUtc(const GpsIonoUtc& v) {
    GpsIonoUtc q = v;
    static const int kAlphaExp[] = {-30, -27, -24, -24};
    static const int kBetaExp[] = {11, 14, 16, 16};
    for (int i = 0; i < 4; ++i) {
        q.alpha[i] = std::ldexp(double(toField(v.alpha[i], std::ldexp(1.0, kAlphaExp[i]), 8, true)),
                                kAlphaExp[i]);
        q.beta[i] = std::ldexp(double(toField(v.beta[i], std::ldexp(1.0, kBetaExp[i]), 8, true)),
                               kBetaExp[i]);
    }
    q.a1 = std::ldexp(double(toField(v.a1, std::ldexp(1.0, -50), 24, true)), -50);
    q.a0 = std::ldexp(double(toField(v.a0, std::ldexp(1.0, -30), 32, true)), -30);
    q.tot = int(toField(v.tot, 4096.0, 8, false)) * 4096;
    return q;
}

// Writes type byte 0, zeroed fields, the 16-bit reference week and 32-bit reference toa, then
// 24-byte pages of eight 3-byte words: one per entry of m.pages, all zero when its svId is 0,
// followed by the health page, page 18 and the configuration page in that order.
std::vector<uint8_t> encodeGpsAlmanac(const GpsAlmanacMessage& m) {
    std::vector<uint8_t> payload;
    payload.reserve(880);
    appendMessageHeader(payload, m.header);
    payload.push_back(0);
    putLe16(payload, 0);
    putLe32(payload, 0);
    putLe16(payload, uint32_t(m.referenceWeek));
    putLe32(payload, m.referenceToa);
    payload.push_back(0);
    auto putPage = [&payload](const std::array<uint32_t, 8>& words) {
        for (uint32_t w : words) putBe24(payload, w);
    };
    for (const GpsAlmanacPage& p : m.pages) {
        std::array<uint32_t, 8> w{};
        if (p.svId != 0) {
            putWordBits(w[0], 1, 2, 1);  // data ID
            putWordBits(w[0], 3, 6, p.svId);
            putWordBits(w[0], 9, 16, toField(p.e, std::ldexp(1.0, -21), 16, false));
            putWordBits(w[1], 1, 8, toField(p.toa, 4096.0, 8, false));
            putWordBits(w[1], 9, 16, toAngle(p.deltaI, std::ldexp(1.0, -19), 16));
            putWordBits(w[2], 1, 16, toAngle(p.omegaDot, std::ldexp(1.0, -38), 16));
            putWordBits(w[2], 17, 8, p.health & 0xFF);
            putWordBits(w[3], 1, 24, toField(p.sqrtA, std::ldexp(1.0, -11), 24, false));
            putWordBits(w[4], 1, 24, toAngle(p.omega0, std::ldexp(1.0, -23), 24));
            putWordBits(w[5], 1, 24, toAngle(p.omega, std::ldexp(1.0, -23), 24));
            putWordBits(w[6], 1, 24, toAngle(p.m0, std::ldexp(1.0, -23), 24));
            // The 11-bit af0 is split around af1: its upper 8 bits open the word and its lower 3
            // bits sit at 20 to 22.
            int64_t af0 = toField(p.af0, std::ldexp(1.0, -20), 11, true);
            putWordBits(w[7], 1, 8, af0 >> 3);
            putWordBits(w[7], 9, 11, toField(p.af1, std::ldexp(1.0, -38), 11, true));
            putWordBits(w[7], 20, 3, af0 & 7);
        }
        putPage(w);
    }
    // Subframe 5 page 25: health of satellites 1-24 (all healthy).
    std::array<uint32_t, 8> health{};
    putWordBits(health[0], 1, 2, 1);
    putWordBits(health[0], 3, 6, 51);
    // Only toa and the low 8 bits of the week are set; the health bits stay zero.
    putWordBits(health[0], 9, 8, toField(m.referenceToa, 4096.0, 8, false));
    putWordBits(health[0], 17, 8, m.referenceWeek & 0xFF);
    putPage(health);
    // Subframe 4 page 18: ionosphere, UTC and leap seconds.
    const GpsIonoUtc& u = m.ionoUtc;
    static const int kAlphaExp[] = {-30, -27, -24, -24};
    static const int kBetaExp[] = {11, 14, 16, 16};
    int64_t a[4], b[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = toField(u.alpha[i], std::ldexp(1.0, kAlphaExp[i]), 8, true);
        b[i] = toField(u.beta[i], std::ldexp(1.0, kBetaExp[i]), 8, true);
    }
    // a0 has 32 bits: the upper 24 fill one word and the lower 8 open the next.
    int64_t a0 = toField(u.a0, std::ldexp(1.0, -30), 32, true);
    std::array<uint32_t, 8> page18{};
    putWordBits(page18[0], 1, 2, 1);
    putWordBits(page18[0], 3, 6, 56);
    putWordBits(page18[0], 9, 8, a[0]);
    putWordBits(page18[0], 17, 8, a[1]);
    putWordBits(page18[1], 1, 8, a[2]);
    putWordBits(page18[1], 9, 8, a[3]);
    putWordBits(page18[1], 17, 8, b[0]);
    putWordBits(page18[2], 1, 8, b[1]);
    putWordBits(page18[2], 9, 8, b[2]);
    putWordBits(page18[2], 17, 8, b[3]);
    putWordBits(page18[3], 1, 24, toField(u.a1, std::ldexp(1.0, -50), 24, true));
    putWordBits(page18[4], 1, 24, a0 >> 8);
    putWordBits(page18[5], 1, 8, a0 & 0xFF);
    putWordBits(page18[5], 9, 8, toField(u.tot, 4096.0, 8, false));
    putWordBits(page18[5], 17, 8, u.wnt & 0xFF);
    // The leap-second counts are 8-bit fields; putWordBits keeps the low 8 bits of a negative
    // value.
    putWordBits(page18[6], 1, 8, u.leapSeconds);
    putWordBits(page18[6], 9, 8, u.wnlsf & 0xFF);
    putWordBits(page18[6], 17, 8, u.dn);
    putWordBits(page18[7], 1, 8, u.leapSecondsFuture);
    putPage(page18);
    // Subframe 4 page 25: configuration (anti-spoofing on, block IIF and later).
    std::array<uint32_t, 8> config{};
    putWordBits(config[0], 1, 2, 1);
    putWordBits(config[0], 3, 6, 63);
    // 0xB in each 4-bit slot: four slots at the end of word 0 and six in each of words 1 to 4;
    // words 5 to 7 stay zero.
    config[0] |= 0xBBBBu;
    for (int k = 1; k < 5; ++k) config[k] |= 0xBBBBBBu;
    putPage(config);
    // The short variant ends one byte early by dropping the last byte of the configuration page.
    if (m.shortVariant) payload.pop_back();
    return encodeFrame("[ALM1B]", payload);
}

// Writes type byte 3, then either strings 5 and 14 (six 32-bit words, string 14 zero) or just N_A
// as 16 bits, then 24 bytes per slot. A slot carries only its number (word 1, bits 20 to 24) and
// its channel (word 6, bits 9 to 13, negatives plus 32); all orbit words are zero.
std::vector<uint8_t> encodeGlonassAlmanac(const GlonassAlmanacMessage& m) {
    std::vector<uint8_t> payload;
    payload.reserve(620);
    appendMessageHeader(payload, m.header);
    payload.push_back(3);
    int na = m.dayNumber & 0x7FF;
    if (m.withStrings) {
        // String 5: N_A and tau_c. Which split of tau_c applies depends on two
        // bits of N_A, so the magnitude is spread accordingly.
        uint32_t w0 = uint32_t(na) << 17;
        uint32_t w1 = 0;
        // N_A sits in bits 17 to 27, so bits 25 and 26 are its bits 8 and 9; when they are 01
        // tau_c gets 31 magnitude bits split 16 and 15, otherwise 27 bits split 16 and 11.
        bool wide = ((w0 >> 25) & 3u) == 1u;
        int64_t magnitude = toField(std::fabs(m.tauC), std::ldexp(1.0, -31), wide ? 31 : 27, false);
        if (wide) {
            w0 |= uint32_t(magnitude >> 15) & 0xFFFFu;
            w1 = uint32_t(magnitude & 0x7FFF) << 17;
        } else {
            w0 |= uint32_t(magnitude >> 11) & 0xFFFFu;
            w1 = uint32_t(magnitude & 0x7FF) << 17;
        }
        // The sign bit is set only for a negative value with a nonzero magnitude, so a tiny
        // negative tau_c that rounds to 0 goes out as plus 0.
        if (m.tauC < 0 && magnitude != 0) w0 |= 1u << 16;
        putLe32(payload, w0);
        putLe32(payload, w1);
        putLe32(payload, 0);
        for (int i = 0; i < 3; ++i) putLe32(payload, 0);  // string 14
    } else {
        putLe16(payload, uint32_t(na));
    }
    for (const GlonassAlmanacSlot& s : m.slots) {
        putLe32(payload, uint32_t(s.slot & 0x1F) << 20);
        putLe32(payload, 0);
        putLe32(payload, 0);
        int ha = s.channel < 0 ? s.channel + 32 : s.channel;
        putLe32(payload, 0);
        putLe32(payload, 0);
        putLe32(payload, uint32_t(ha & 0x1F) << 9);
    }
    return encodeFrame("[ALM1B]", payload);
}

// ---------------------------------------------------------------- PVT

CompactPosition packCompactPosition(double latitudeDeg, double longitudeDeg, double height) {
    CompactPosition c;
    auto split = [](double degrees, int32_t* raw) {
        double units = degrees * 3600.0 * 32768.0;  // 1/32768 arc second
        double whole = std::floor(std::nearbyint(units) / 16.0);
        *raw = int32_t(whole);
        return uint8_t(int64_t(std::nearbyint(units)) - int64_t(whole) * 16);
    };
    uint8_t latNibble = split(latitudeDeg, &c.latitudeRaw);
    uint8_t lonNibble = split(longitudeDeg, &c.longitudeRaw);
    c.fineNibbles = uint8_t((latNibble << 4) | (lonNibble & 0x0F));
    c.heightMm = int32_t(std::nearbyint(height * 1000.0));
    return c;
}

std::vector<uint8_t> encodePvt(const PvtMessage& m) {
    std::vector<uint8_t> payload;
    payload.reserve(160);
    appendMessageHeader(payload, m.header);
    int version = m.header.version;
    // The full layout with doubles is used at version 0, and for PVT2B also at version 1; every
    // other case uses the compact position.
    bool full = version == 0 || (m.pvt2 && version == 1);
    if (full) {
        payload.push_back(m.valid ? 1 : 0);
        payload.push_back(0);
        putF64(payload, m.latitudeDeg);
        putF64(payload, m.longitudeDeg);
        putF32(payload, float(m.height));
        for (int i = 0; i < 10; ++i) putF32(payload, 0.0f);
        // Ten zero floats and 29 zero bytes follow the position.
        payload.insert(payload.end(), 29, 0);
    } else {
        CompactPosition c = packCompactPosition(m.latitudeDeg, m.longitudeDeg, m.height);
        payload.push_back(m.valid ? 1 : 0);
        putLe32(payload, uint32_t(c.latitudeRaw));
        putLe32(payload, uint32_t(c.longitudeRaw));
        payload.push_back(c.fineNibbles);
        putLe32(payload, uint32_t(c.heightMm));
        payload.insert(payload.end(), 35, 0);
        payload.push_back(m.blockMask);
        for (int bit = 0; bit < 6; ++bit)
            if (m.blockMask & (1u << bit)) payload.insert(payload.end(), 8, 0);
        if (version >= 2) payload.push_back(0);  // extended: empty list of further data
    }
    // PVT2B appends a zero block whose size depends on the version, with versions above 5 treated
    // as 5; version 5 uses 39 bytes, or 37 without version5Extra.
    if (m.pvt2) {
        static const int kBlock[] = {25, 27, 26, 26, 34, 39};
        int n = kBlock[version > 5 ? 5 : version];
        if (version == 5 && !m.version5Extra) n = 37;
        payload.insert(payload.end(), size_t(n), 0);
    }
    return encodeFrame(m.pvt2 ? "[PVT2B]" : "[PVT1B]", payload);
}

// Builds a PvtMessage from the arguments and encodes it; the remaining fields keep their defaults.
std::vector<uint8_t> encodePvt1b(const MessageHeader& header, double latitudeDeg,
                                 double longitudeDeg, double height, bool valid) {
    PvtMessage m;
    m.header = header;
    m.valid = valid;
    m.latitudeDeg = latitudeDeg;
    m.longitudeDeg = longitudeDeg;
    m.height = height;
    return encodePvt(m);
}

}  // namespace obsforge
