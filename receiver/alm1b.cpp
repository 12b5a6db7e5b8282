/*
 * Decodes an almanac message into public fields. SetMessage reads the header and a type byte,
 * checks the member length against the sizes each type allows, then hands the cursor to the GPS or
 * GLONASS decoder. The GPS path reads satellite pages, a health page and the page with ionosphere,
 * UTC and leap-second terms. The GLONASS path reads the day number, optionally tau_c, and a slot
 * and frequency channel per position, also writing each channel into the shared
 * GlonassChannelTable.
 */
#include "receiver/alm1b.h"

#include <cmath>

namespace obsforge {

namespace {

constexpr int kGpsAlmanacPages = 32;

// Keeps the low `bits` bits and reads them as two's complement: for 8 bits, 0xFF ^ 0x80 = 0x7F,
// and 127 - 128 = -1.
int64_t signExtend(uint64_t value, int bits) {
    uint64_t sign = uint64_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return int64_t(value ^ sign) - int64_t(sign);
}

// Subframe words 3 to 10 of one page, 24 data bits each.
struct Page {
    uint32_t words[8] = {};
    uint32_t word(int number) const { return words[number - 3]; }
};

// Each word is three bytes, most significant first, so a page takes 24 bytes.
Page readPage(ByteCursor& cursor) {
    Page page;
    for (uint32_t& word : page.words) {
        uint32_t b0 = ReadU8(&cursor), b1 = ReadU8(&cursor), b2 = ReadU8(&cursor);
        word = (b0 << 16) | (b1 << 8) | b2;
    }
    return page;
}

// Bits high..low of a 24-bit word (bit 23 sent first).
uint32_t field(uint32_t word, int high, int low) {
    return (word >> low) & ((1u << (high - low + 1)) - 1);
}

}  // namespace

// Keeps the reference's 256-week block with week8 as its low byte, then moves one block when that
// lands over 127 weeks away. Reference 2300 with week8 5 gives 2053, so 2309; reference 2050 with
// week8 250 gives 2298, so 2042. The week >= 256 test keeps the result non-negative.
int fullWeekFrom8Bit(int week8, int referenceWeek) {
    int week = (referenceWeek & ~0xFF) | (week8 & 0xFF);
    if (std::abs(week - referenceWeek) > 127) {
        if (week < referenceWeek)
            week += 256;
        else if (week >= 256)
            week -= 256;
    }
    return week;
}

bool CVelaALM1B::SetMessage(const uint8_t* buffer, size_t length) {
    if (!buffer) return false;
    ByteCursor cursor;
    if (!ReadHeader(buffer, length, cursor)) return false;
    almanacType = ReadU8(&cursor);
    if (cursor.overrun) return false;
    switch (almanacType) {
        case 0:
            // Tests the member length, not the length argument.
            if (this->length != 862 && this->length != 863) return false;
            return decodeGps(cursor, this->length);
        case 3:
            if (this->length != 588 && this->length != 610) return false;
            return decodeGlonass(cursor, this->length);
        default:
            return false;
    }
}

bool CVelaALM1B::decodeGps(ByteCursor& cursor, size_t /*payloadLength*/) {
    cursor.skip(2 + 4);
    referenceWeek = ReadU16(&cursor);
    referenceToa = ReadU32(&cursor);
    cursor.skip(1);
    if (cursor.overrun) return false;
    Page pages[kGpsAlmanacPages];
    for (Page& page : pages) page = readPage(cursor);
    readPage(cursor);  // health page, not used
    // The 862-byte variant is one byte short of the layout: its last byte, in
    // the unused configuration page, reads as 0.
    const Page iono = readPage(cursor);
    if (cursor.overrun) return false;

    // These fields are written before the plausibility test, so a false return still leaves them
    // changed.
    ionoAlpha[0] = double(signExtend(field(iono.word(3), 15, 8), 8)) * std::ldexp(1.0, -30);
    ionoAlpha[1] = double(signExtend(field(iono.word(3), 7, 0), 8)) * std::ldexp(1.0, -27);
    ionoAlpha[2] = double(signExtend(field(iono.word(4), 23, 16), 8)) * std::ldexp(1.0, -24);
    ionoAlpha[3] = double(signExtend(field(iono.word(4), 15, 8), 8)) * std::ldexp(1.0, -24);
    ionoBeta[0] = double(signExtend(field(iono.word(4), 7, 0), 8)) * std::ldexp(1.0, 11);
    ionoBeta[1] = double(signExtend(field(iono.word(5), 23, 16), 8)) * std::ldexp(1.0, 14);
    ionoBeta[2] = double(signExtend(field(iono.word(5), 15, 8), 8)) * std::ldexp(1.0, 16);
    ionoBeta[3] = double(signExtend(field(iono.word(5), 7, 0), 8)) * std::ldexp(1.0, 16);
    utcA1 = double(signExtend(iono.word(6), 24)) * std::ldexp(1.0, -50);
    // A0 is 32 bits, all of word 7 above the top 8 bits of word 8, read as signed through int32_t.
    const uint32_t a0 = (iono.word(7) << 8) | field(iono.word(8), 23, 16);
    utcA0 = double(int32_t(a0)) * std::ldexp(1.0, -30);
    utcTot = int32_t(field(iono.word(8), 15, 8) * 4096);
    utcWeek = uint16_t(fullWeekFrom8Bit(int(field(iono.word(8), 7, 0)), referenceWeek));
    leapSeconds = int16_t(signExtend(field(iono.word(9), 23, 16), 8));
    leapWeek = uint16_t(fullWeekFrom8Bit(int(field(iono.word(9), 15, 8)), referenceWeek));
    leapDay = uint16_t(field(iono.word(9), 7, 0));
    leapSecondsFuture = int16_t(signExtend(field(iono.word(10), 23, 16), 8));

    plausiblePages = 0;
    for (const Page& page : pages) {
        const uint32_t svId = field(page.word(3), 21, 16);
        const uint32_t toa = field(page.word(4), 23, 16) * 4096;
        const double sqrtA = double(page.word(6)) * std::ldexp(1.0, -11);
        // A page counts when its satellite id is nonzero, its toa equals the header's and sqrtA
        // lies in 5000..5300, which is a raw word 6 from 10,240,000 to 10,854,400.
        if (svId != 0 && toa == referenceToa && sqrtA >= 5000 && sqrtA <= 5300) ++plausiblePages;
    }
    return plausiblePages > 0;
}

bool CVelaALM1B::decodeGlonass(ByteCursor& cursor, size_t payloadLength) {
    struct String {
        uint32_t w0, w1, w2;
    };
    auto readString = [&cursor]() {
        String s;
        s.w0 = ReadU32(&cursor);
        s.w1 = ReadU32(&cursor);
        s.w2 = ReadU32(&cursor);
        return s;
    };
    // The 588-byte form carries only a two-byte day number; the 610-byte form carries strings 5
    // and 14 (24 bytes) instead.
    if (payloadLength == 588) {
        glonassDayNumber = ReadU16(&cursor);
    } else {
        const String string5 = readString();
        readString();  // string 14, not used
        glonassDayNumber = uint16_t((string5.w0 >> 17) & 0x7FF);
        // The scale follows w0 bits 26..25; the scaled low 16 bits of w0 are joined with the top
        // 15 bits of w1, and w0 bit 16 is the sign.
        const uint32_t scale = ((string5.w0 >> 25) & 3) == 1 ? 32768 : 2048;
        const uint64_t magnitude = (uint64_t(string5.w0 & 0xFFFF) * scale) | (string5.w1 >> 17);
        const double tauC = double(magnitude) * std::ldexp(1.0, -31);
        glonassTauC = (string5.w0 >> 16) & 1 ? -tauC : tauC;
        glonassTauCReceived = true;
    }
    String pairs[2 * GlonassChannelTable::kSlots];
    for (String& s : pairs) s = readString();
    // Checked only after every string is read, so the day number and tau_c are already stored when
    // this fails.
    if (cursor.overrun) return false;
    for (int position = 1; position <= GlonassChannelTable::kSlots; ++position) {
        const String& a = pairs[2 * (position - 1)];
        const String& b = pairs[2 * (position - 1) + 1];
        const int slot = int((a.w0 >> 20) & 0x1F);
        const int frequency = int((b.w2 >> 9) & 0x1F);
        // Negative channels arrive as values above 24: 31 gives -1, 25 gives -7.
        const int channel = frequency > 24 ? frequency - 32 : frequency;
        glonassSlots[size_t(position)] = {uint8_t(slot), int16_t(channel)};
        glonassChannel->SetGlonassChannel(slot, channel);
    }
    return true;
}

}  // namespace obsforge
