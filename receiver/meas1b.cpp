/*
 * Decodes the receiver's raw measurement message into MeasBlock records, one per satellite signal,
 * and keeps the GLONASS channel table that gives each slot its carrier wavelengths. SetMessage
 * parses the common header through ReadHeader, then uses the fixed layout for version 0 or one
 * shared packed loop for versions 1 to 3. The packed formats differ only in how the satellite
 * identifier and each signal's word are split into fields. Each signal type is mapped to a
 * wavelength, from a per-type table or, for GLONASS types, from the channel table the message
 * points to, and that wavelength turns range into carrier cycles and range rate into Doppler.
 * Channel changes made through SetGlonassChannel apply to every message decoded after them.
 */
#include "receiver/meas1b.h"

#include <algorithm>
#include <array>

namespace obsforge {

namespace {

// Starting channel of slots 1 to 24, stored at index slot - 1; kept only until SetGlonassChannel
// changes a slot.
constexpr int8_t kInitialGlonassChannels[GlonassChannelTable::kSlots] = {
    0, -4, 5, 0, 0, -4, 5, 6, -2, -7, 0, 0, -2, -7, 0, 0, 4, -3, 3, 2, 4, -3, 3, 2,
};

// G1 carrier is 1602 MHz plus k times 562.5 kHz: k = 0 gives c / 1602e6 ≈ 0.18714 m, and k = -7
// gives 1598.0625 MHz.
double g1WavelengthFor(int k) {
    return kSpeedOfLight / (1602.0e6 + k * 562.5e3);
}
// G2 carrier is 1246 MHz plus k times 437.5 kHz.
double g2WavelengthFor(int k) {
    return kSpeedOfLight / (1246.0e6 + k * 437.5e3);
}

// Carrier frequency in MHz of each signal type; 0 marks the GLONASS types.
constexpr double kSignalFrequencyMHz[36] = {
    1575.42,  1575.42, 1575.42, 1575.42,  // GPS L1
    1227.60,  1227.60, 1227.60,           // GPS L2
    1176.45,  1176.45,                    // GPS L5
    0,        0,       0,       0,        // GLONASS
    1575.42,  1176.45,                    // SBAS
    1575.42,  1575.42,                    // Galileo E1
    1176.45,  1176.45,                    // Galileo E5a
    1207.14,  1207.14,                    // Galileo E5b
    1191.795,                             // Galileo E5 AltBOC
    1561.098, 1207.14, 1176.45, 1176.45,  // BeiDou B1, B2, B2a
    1575.42,  1575.42, 1268.52,           // BeiDou B1C, B3
    1575.42,  1575.42, 1575.42,           // QZSS L1
    1227.60,  1227.60,                    // QZSS L2
    1176.45,  1176.45,                    // QZSS L5
};

// Wavelengths worked out once; the same divisions, done by the compiler.
constexpr std::array<double, 36> makeWavelengths() {
    // For example, 1575.42 MHz gives about 0.19029 m. Entries of 0 stay 0, so GLONASS types get no
    // table wavelength and take theirs from the channel table.
    std::array<double, 36> wavelengths{};
    for (size_t i = 0; i < wavelengths.size(); ++i) {
        wavelengths[i] =
            kSignalFrequencyMHz[i] == 0 ? 0 : kSpeedOfLight / (kSignalFrequencyMHz[i] * 1e6);
    }
    return wavelengths;
}
// Computed at compile time, so wavelengthOf is only an array lookup.
constexpr std::array<double, 36> kSignalWavelength = makeWavelengths();

// Signal type of formats 1 and 2 by constellation, frequency type and code type; -1: none.
// Inline, as the two below: decodePacked calls them for every signal of every epoch.
inline int packedSignalType(int constellation, int frequency, int code, int format) {
    // Maps (frequency, code) to a type number. For GPS, frequency 1 with code 2 gives 4 + 2 = 6.
    // The SBAS second signal needs code 2 in format 2 but code 0 in format 1, and BeiDou type 28
    // exists only in format 1.
    switch (constellation) {
        case kConstGps:
            if (frequency == 0 && code <= 3) return code;
            if (frequency == 1 && code <= 2) return 4 + code;
            if (frequency == 2 && code <= 1) return 7 + code;
            return -1;
        case kConstGlonass:
            // Frequency 0 gives types 9 and 10 and frequency 1 gives types 11 and 12, the range
            // wavelengthOf treats as GLONASS.
            if (frequency <= 1 && code <= 1) return 9 + frequency * 2 + code;
            return -1;
        case kConstSbas:
            if (frequency == 0 && code == 0) return 13;
            if (frequency == 2 && code == (format == 2 ? 2 : 0)) return 14;
            return -1;
        case kConstGalileo:
            if (frequency <= 2 && code <= 1) return 15 + frequency * 2 + code;
            if (frequency == 3 && code == 2) return 21;
            return -1;
        case kConstBeidou:
            if (frequency == 0 && code == 0) return 22;
            if (frequency == 1 && code == 0) return 23;
            if (frequency == 2 && code <= 1) return 24 + code;
            if (frequency == 3 && code <= 1) return 26 + code;
            if (frequency == 4 && code == 0 && format == 1) return 28;
            return -1;
        case kConstQzss:
            if (frequency == 0 && code == 0) return 29;
            // Code 2 gives 30 and code 3 gives 31, around the 29 of code 0.
            if (frequency == 0 && (code == 2 || code == 3)) return 28 + code;
            if (frequency == 1 && code == 0) return 32;
            if (frequency == 1 && code == 2) return 33;
            if (frequency == 2 && code <= 1) return 34 + code;
            return -1;
        default:
            return -1;
    }
}

// Signal type of format 3 by constellation and signal index; -1: none.
int indexedSignalType(int constellation, int index) {
    // Each list is indexed by the signal index from the packed word, so GPS index 2 gives type 5.
    // pick returns -1 for a negative index or one past the list's end.
    static constexpr int8_t kGps[] = {0, 1, 5, 6, 4, 8, 7, 2, 3};
    static constexpr int8_t kGalileo[] = {16, 15, 17, 18, 19, 20, 21};
    static constexpr int8_t kGlonass[] = {9, 11, 10, 12};
    static constexpr int8_t kBeidou[] = {22, 26, 23, 27, 24, 25, 28};
    static constexpr int8_t kQzss[] = {29, 33, 32, 35, 34, 30, 31};
    auto pick = [index](const auto& table) {
        return index >= 0 && size_t(index) < std::size(table) ? int(table[index]) : -1;
    };
    switch (constellation) {
        case kConstGps:
            return pick(kGps);
        case kConstGalileo:
            return pick(kGalileo);
        case kConstSbas:
            // SBAS has a single signal, type 13, at index 0.
            return index == 0 ? 13 : -1;
        case kConstGlonass:
            return pick(kGlonass);
        case kConstBeidou:
            return pick(kBeidou);
        case kConstQzss:
            return pick(kQzss);
        default:
            return -1;
    }
}

struct SatelliteIdentity {
    int32_t constellation;
    uint8_t satId;
};

// Satellite identifier of formats 1 and 2; false when not listed.
bool mapSatelliteIdentifier(int identifier, SatelliteIdentity& out) {
    // Identifier ranges go to constellation numbers. GLONASS 38..61 becomes slot 1..24 (for
    // example 40 → slot 3), Galileo 62..97 becomes 1..36, BeiDou 139..184 becomes 1..46, and QZSS
    // 193..202 becomes 1..10. GPS and SBAS keep the identifier as is.
    if (identifier >= 1 && identifier <= 37)
        out = {kConstGps, uint8_t(identifier)};
    else if (identifier >= 38 && identifier <= 61)
        out = {kConstGlonass, uint8_t(identifier - 37)};
    else if (identifier >= 62 && identifier <= 97)
        out = {kConstGalileo, uint8_t(identifier - 61)};
    else if ((identifier >= 120 && identifier <= 138) || (identifier >= 185 && identifier <= 189))
        out = {kConstSbas, uint8_t(identifier)};
    else if (identifier >= 139 && identifier <= 184)
        out = {kConstBeidou, uint8_t(identifier - 138)};
    else if (identifier >= 193 && identifier <= 202)
        out = {kConstQzss, uint8_t(identifier - 192)};
    else
        return false;
    return true;
}

// Treats the low `bits` bits as two's complement. Example, 9 bits of 0x1FF: sign = 0x100, 0x1FF ^
// 0x100 = 0xFF = 255, and 255 - 256 = -1.
int32_t signExtend(uint32_t value, int bits) {
    uint32_t sign = 1u << (bits - 1);
    // Bits above the field are masked off, so callers can pass wider words unmasked.
    value &= (sign << 1) - 1;
    return int32_t(value ^ sign) - int32_t(sign);
}

}  // namespace

// Arrays hold kSlots + 1 entries so a slot number indexes them directly; index 0 keeps channel 0
// and wavelength 0.
GlonassChannelTable::GlonassChannelTable() {
    for (int slot = 1; slot <= kSlots; ++slot) {
        int k = kInitialGlonassChannels[slot - 1];
        channels_[slot] = int8_t(k);
        g1_[slot] = g1WavelengthFor(k);
        g2_[slot] = g2WavelengthFor(k);
    }
}

// A channel outside -7..13 marks the slot invalid but keeps its previous wavelengths and returns
// 0. An unchanged channel also returns 0 and skips the recomputation.
int GlonassChannelTable::SetGlonassChannel(int slot, int channel) {
    if (slot < 1 || slot > kSlots) return 0;
    if (channel < -7 || channel > 13) {
        channels_[slot] = int8_t(kInvalidChannel);
        return 0;
    }
    if (channels_[slot] == channel) return 0;
    channels_[slot] = int8_t(channel);
    g1_[slot] = g1WavelengthFor(channel);
    g2_[slot] = g2WavelengthFor(channel);
    return 1;
}

int GlonassChannelTable::channel(int slot) const {
    return slot >= 1 && slot <= kSlots ? channels_[slot] : 0;
}

double GlonassChannelTable::g1Wavelength(int slot) const {
    return slot >= 1 && slot <= kSlots ? g1_[slot] : 0;
}

double GlonassChannelTable::g2Wavelength(int slot) const {
    return slot >= 1 && slot <= kSlots ? g2_[slot] : 0;
}

namespace {

// Bounds-checked lookup; GLONASS types 9..12 give 0.
inline double wavelengthOf(int measType) {
    if (measType < 0 || measType >= 36) return 0;
    return kSignalWavelength[size_t(measType)];
}

// Types 0, 1, 9, 13, 15, 16, 22 and 29 only. In formats 1 and 2 every other signal advances the
// running count stored in auxByte.
inline bool primarySignal(int measType) {
    switch (measType) {
        case 0:
        case 1:
        case 9:
        case 13:
        case 15:
        case 16:
        case 22:
        case 29:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Public access to the inline helpers that the decoder calls for every signal.
double signalWavelength(int measType) {
    return wavelengthOf(measType);
}

bool isPrimarySignal(int measType) {
    return primarySignal(measType);
}

bool CVelaMEAS1B::SetMessage(const uint8_t* buffer, size_t length) {
    // Reset first, so a message that fails leaves no count of old blocks.
    blockCount = 0;
    if (!buffer) return false;
    ByteCursor cursor;
    if (!ReadHeader(buffer, length, cursor)) return false;
    measVersion = version;
    legacyWord = 0;
    bool decoded = false;
    // Version 0 is the fixed layout, 1 to 3 the packed formats, and any higher version fails.
    if (version == 0)
        decoded = decodeFixed(cursor);
    else if (version <= 3)
        decoded = decodePacked(cursor, version);
    if (!decoded) blockCount = 0;
    return decoded;
}

bool CVelaMEAS1B::decodeFixed(ByteCursor& cursor) {
    const size_t count = ReadU8(&cursor);
    legacyWord = ReadU32(&cursor);
    // Each fixed block is 15 bytes: seven single bytes and two 32-bit words. A count of 4 needs 60
    // bytes after the count byte and legacyWord, checked before anything is stored.
    if (cursor.overrun || cursor.remaining() < 15 * count) return false;
    blocks.assign(count, MeasBlock{});
    for (size_t i = 0; i < count; ++i) {
        MeasBlock& block = blocks[i];
        uint8_t flags = ReadU8(&cursor);
        // Low three flag bits: bit 0 marks a valid range, and bits 1 and 2 are copied as they are.
        block.prValid = flags & 0x01;
        block.statusBit1 = flags & 0x02;
        block.statusBit2 = flags & 0x04;
        block.auxByte = ReadU8(&cursor);
        block.satId = ReadU8(&cursor);
        block.measType = ReadU8(&cursor);
        block.legacyValue = float(ReadU8(&cursor));
        block.cn0 = float(ReadU8(&cursor));
        block.lockCount = ReadU8(&cursor);
        block.pseudorange = double(ReadU32(&cursor));
        // The range word is read unsigned and the phase word is reinterpreted as signed.
        block.carrierPhase = double(int32_t(ReadU32(&cursor)));
        block.doppler = 0;
        block.legacyMarker = 255;
        block.phaseValid = 1;
        // The fixed block has no Doppler field: the receiver measured none.
        block.dopplerValid = 0;
        // The fixed layout carries no constellation, so every block is counted as GPS.
        block.dwSatConst = kConstGps;
    }
    blockCount = uint8_t(count);
    return true;
}

bool CVelaMEAS1B::decodePacked(ByteCursor& cursor, int format) {
    // Blocks are reused between messages and written in place, so the vector only grows.
    if (blocks.size() < 300) blocks.resize(300);
    int written = 0;
    uint8_t runningCount = 0;
    MeasBlock overflow;  // signals after the 255th are decoded here and dropped
    const int satellites = ReadU8(&cursor);
    for (int s = 0; s < satellites; ++s) {
        SatelliteIdentity identity{};
        uint8_t constFlag = 0;
        bool listed = true;
        // Format 3 carries the constellation in the high nibble and constFlag in bit 1, followed
        // by the satellite number as is.
        if (format == 3) {
            uint8_t constellationByte = ReadU8(&cursor);
            identity.constellation = constellationByte >> 4;
            constFlag = uint8_t((constellationByte >> 1) & 1);
            identity.satId = ReadU8(&cursor);
        } else {
            listed = mapSatelliteIdentifier(ReadU8(&cursor), identity);
        }
        // Satellite word: bits 28..31 give the signal count (0..15), bits 9..27 the coarse range,
        // and bits 0..8 the signed coarse rate.
        const uint32_t word = ReadU32(&cursor);
        // Read helpers flag overrun instead of failing, so values are used only after this check.
        if (cursor.overrun) return false;
        const int signals = int(word >> 28);
        if (!listed) {
            // An unlisted identifier fails a whole format 2 message. Format 1 skips that
            // satellite's signals at 8 bytes each (2 + 2 + 4).
            if (format == 2) return false;
            cursor.skip(size_t(signals) * 8);
            if (cursor.overrun) return false;
            continue;
        }
        // Coarse range field 9 gives 900; coarse rate field 0x1FF sign-extends to -1 and gives
        // -10.
        const double coarseRange = double((word >> 9) & 0x7FFFF) * 100.0;
        const double coarseRate = double(signExtend(word & 0x1FF, 9)) * 10.0;

        for (int g = 0; g < signals; ++g) {
            const uint16_t signalWord = ReadU16(&cursor);
            const uint16_t fineRangeRaw = ReadU16(&cursor);
            const uint32_t phaseWord = ReadU32(&cursor);
            if (cursor.overrun) return false;

            int type = -1;
            uint8_t flagA = 0, flagB = 0;
            // Format 1 has frequency in bits 13..15 and code in bits 10..12. Format 2 narrows
            // these to bits 13..14 and 10..11, with flags in bits 15 and 12. Format 3 has the
            // signal index in bits 12..15 and flags in bits 11 and 10.
            if (format == 1) {
                type = packedSignalType(identity.constellation, signalWord >> 13,
                                        (signalWord >> 10) & 7, 1);
            } else if (format == 2) {
                flagA = uint8_t(signalWord >> 15);
                flagB = uint8_t((signalWord >> 12) & 1);
                type = packedSignalType(identity.constellation, (signalWord >> 13) & 3,
                                        (signalWord >> 10) & 3, 2);
            } else {
                flagA = uint8_t((signalWord >> 11) & 1);
                flagB = uint8_t((signalWord >> 10) & 1);
                type = indexedSignalType(identity.constellation, signalWord >> 12);
            }
            // The signal's 8 bytes are already consumed, so an unknown type is dropped without
            // losing alignment.
            if (type < 0) continue;

            double wavelength;
            if (type >= 9 && type <= 12) {
                // Types 9 and 10 use the slot's G1 wavelength and 11 and 12 its G2 wavelength,
                // with satId taken as the GLONASS slot.
                wavelength = type <= 10 ? glonassChannel->g1Wavelength(identity.satId)
                                        : glonassChannel->g2Wavelength(identity.satId);
                if (wavelength == 0) continue;  // a slot outside 1..24 has no carrier
            } else {
                wavelength = wavelengthOf(type);
            }

            // Filled in place: a block built aside and copied costs more than its decoding.
            MeasBlock& block = written < kMaxBlocks ? blocks[size_t(written)] : overflow;
            // Cleared because a reused block still holds the previous message's values.
            block = MeasBlock{};
            // 0x8000 in the fine range marks that no range was measured.
            const bool rangePresent = fineRangeRaw != 0x8000;
            if (rangePresent) {
                // Fine range 0xFF9C is -100, times 0.01 is -1.00, so with a coarse range of 900
                // the pseudorange is 899.00.
                block.pseudorange = signExtend(fineRangeRaw, 16) * 0.01 + coarseRange;
                block.prValid = 1;
            }
            // Fine phase is the top 20 bits of the word; 0x80000 marks that none was measured.
            const uint32_t finePhase = phaseWord >> 12;
            const bool phasePresent = finePhase != 0x80000;
            block.phaseValid = phasePresent;
            if (phasePresent && rangePresent) {
                // Carrier in cycles: the fine part in units of 1/256 plus the pseudorange divided
                // by the wavelength, so it needs both fields.
                block.carrierPhase =
                    signExtend(finePhase, 20) / 256.0 + block.pseudorange / wavelength;
            }
            // Fine rate is the low 12 bits; 0x800 marks that none was measured.
            const uint32_t fineRate = phaseWord & 0xFFF;
            block.dopplerValid = fineRate != 0x800;
            if (block.dopplerValid) {
                // The fine rate times 0.005 is added to the coarse rate, and the sum divided by
                // the wavelength gives the Doppler.
                block.doppler = (signExtend(fineRate, 12) * 0.005 + coarseRate) / wavelength;
            }
            if (format != 3) {
                // Trace: a satellite with types 0 then 5 gives auxByte 0 and then 1, and the step
                // after the satellite makes the next satellite start at 2.
                if (!primarySignal(type)) ++runningCount;
                block.auxByte = runningCount;
            }
            block.satId = identity.satId;
            block.measType = uint8_t(type);
            block.dwSatConst = identity.constellation;
            block.cn0 = float((signalWord >> 4) & 0x3F);
            block.lockCount = uint8_t(signalWord & 0x0F);
            block.signalFlagA = flagA;
            block.signalFlagB = flagB;
            block.constFlag = constFlag;
            // written stops at 255, so any later signal is decoded into overflow and then
            // discarded.
            if (written < kMaxBlocks) ++written;
        }
        // Counts every listed satellite, even one whose signals were all dropped; unlisted
        // satellites were passed over by continue above.
        if (format != 3) ++runningCount;
    }
    blockCount = uint8_t(written);
    return true;
}

}  // namespace obsforge
