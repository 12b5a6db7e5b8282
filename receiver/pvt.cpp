/*
 * Decodes the receiver's navigation-solution frames into a position. decodeSolution reads the
 * common header, picks one of three payload layouts from the frame's own tag and version, and
 * stores either degrees and metres (full layout) or scaled integers (compact and extended), noting
 * which in compactLayout. The getters convert the integers on each call. CVelaPVT2B decodes the
 * same way, then for version 5 checks that the separator follows the body.
 */
#include "receiver/pvt.h"

#include <cstring>

namespace obsforge {

namespace {

enum class Layout { Full, Compact, Extended, Refused };

// Versions above 5 are refused for both tags. Version 1 reads the full layout for PVT2B but the
// compact one for PVT1B, and versions 2 to 5 read the compact layout plus one trailing byte.
Layout layoutFor(bool isPvt2, int version) {
    if (version > 5) return Layout::Refused;
    if (isPvt2) return version <= 1 ? Layout::Full : Layout::Extended;
    if (version == 0) return Layout::Full;
    return version == 1 ? Layout::Compact : Layout::Extended;
}

}  // namespace

bool CVelaPVT1B::decodeSolution(const uint8_t* buffer, size_t length, ByteCursor& cursor,
                                bool& isPvt2) {
    if (!buffer || length < 7) return false;
    if (!ReadHeader(buffer, length, cursor)) return false;
    // The layout follows the tag bytes of the frame itself, not the class decoding it.
    isPvt2 = std::memcmp(buffer, CVelaPVT2B::kTag, 7) == 0;
    const Layout layout = layoutFor(isPvt2, version);
    const int frameLength = this->length;
    switch (layout) {
        case Layout::Refused:
            return false;
        case Layout::Full: {
            // The fields read here take 91 bytes of body: 22 of status and position, then 69
            // skipped.
            if (frameLength < 100) return false;
            solutionStatus = ReadU8(&cursor);
            cursor.skip(1);
            latitudeDeg = ReadF64(&cursor);
            longitudeDeg = ReadF64(&cursor);
            heightM = ReadF32(&cursor);
            cursor.skip(40 + 29);
            compactLayout = false;
            return !cursor.overrun;
        }
        case Layout::Compact:
            if (frameLength < 59) return false;
            return decodeCompact(cursor);
        case Layout::Extended:
            if (frameLength <= 59) return false;
            if (!decodeCompact(cursor)) return false;
            cursor.skip(1);
            return !cursor.overrun;
    }
    return false;
}

bool CVelaPVT1B::decodeCompact(ByteCursor& cursor) {
    navStatus = ReadU8(&cursor);
    latitudeRaw = int32_t(ReadU32(&cursor));
    longitudeRaw = int32_t(ReadU32(&cursor));
    fineNibbles = ReadU8(&cursor);
    heightMm = int32_t(ReadU32(&cursor));
    // 50 bytes are fixed, and each of the low six mask bits adds an 8-byte block, so a mask of
    // 0x05 skips 16 more.
    cursor.skip(35);
    const uint8_t mask = ReadU8(&cursor);
    compactLayout = true;
    for (int bit = 0; bit < 6; ++bit) {
        if (mask & (1 << bit)) cursor.skip(8);
    }
    return !cursor.overrun;
}

bool CVelaPVT1B::SetMessage(const uint8_t* buffer, size_t length) {
    ByteCursor cursor;
    bool isPvt2 = false;
    return decodeSolution(buffer, length, cursor, isPvt2);
}

bool CVelaPVT1B::IsPositionValid() const {
    return compactLayout ? (navStatus & 1) != 0 : solutionStatus == 1;
}

double CVelaPVT1B::GetLatitude() const {
    if (!compactLayout) return latitudeDeg;
    // Units of 1/2048 arcsecond plus a nibble of 1/32768 arcsecond, divided by 3600: a raw value
    // of 7372800 with a zero nibble is 3600 arcseconds, which is 1.0 degree.
    return (latitudeRaw / 2048.0 + (fineNibbles >> 4) / 32768.0) / 3600.0;
}

double CVelaPVT1B::GetLongitude() const {
    if (!compactLayout) return longitudeDeg;
    return (longitudeRaw / 2048.0 + (fineNibbles & 0x0F) / 32768.0) / 3600.0;
}

double CVelaPVT1B::GetHeight() const {
    if (!compactLayout) return heightM;
    return float(heightMm) / 1000.0f;
}

bool CVelaPVT2B::SetMessage(const uint8_t* buffer, size_t length) {
    ByteCursor cursor;
    bool isPvt2 = false;
    if (!decodeSolution(buffer, length, cursor, isPvt2)) return false;
    // The appended block is the end of the payload and none of its values is
    // used; version 5 must be followed directly by the frame's separator.
    if (version == 5) {
        const size_t separator = size_t(cursor.end - buffer);
        if (separator >= length || buffer[separator] != '*') return false;
    }
    return true;
}

}  // namespace obsforge
