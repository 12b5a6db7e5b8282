#pragma once

#include <array>
#include <cstdint>

#include "receiver/message_base.h"

namespace obsforge {

// GPS LNAV ephemeris and clock, decoded from subframes 1 to 3.
struct GpsNavRecord {
    int32_t week = 0;          // full GPS week (widened 10-bit WN)
    double transmitTime = 0;   // seconds of week the message was sent
    int32_t svHealth = 0;      // top bit of the 6-bit health
    int32_t svHealthBits = 0;  // the whole 6-bit health
    int32_t uraIndex = 0;
    double svAccuracy = 0;  // metres
    int32_t l2Codes = 0;
    int32_t l2PFlag = 0;
    int32_t iode = 0;
    int32_t iodc = 0;
    int32_t iodcLow = 0;
    int32_t iodcHigh = 0;
    double tgd = 0;
    double m0 = 0;
    double e = 0;
    double i0 = 0;
    double omega = 0;
    double idot = 0;
    double cuc = 0, cus = 0;
    double crc = 0, crs = 0;
    double cic = 0, cis = 0;
    double toe = 0;
    double toc = 0;
    double af0 = 0, af1 = 0, af2 = 0;
    double sqrtA = 0;
    double omegaDot = 0;
    double deltaN = 0;
    double omega0 = 0;
};

// Galileo I/NAV ephemeris and clock, decoded from word types 1 to 5.
struct GalileoNavRecord {
    uint8_t valid = 0;
    uint16_t week = 0;
    uint8_t healthBits = 0;
    uint8_t reserved[3] = {0, 0, 0};
    uint8_t sisa = 0;
    uint16_t iodNav = 0;
    uint32_t transmitTow = 0;  // TOW of word type 5, seconds of week
    double bgdE5a = 0;
    double bgdE5b = 0;
    double m0 = 0, e = 0;
    double i0 = 0, omega = 0, idot = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0;
    double cic = 0, cis = 0;
    double toe = 0;
    double toc = 0;
    double af0 = 0, af1 = 0, af2 = 0;
    double sqrtA = 0;
    double omegaDot = 0, deltaN = 0;
    double omega0 = 0;
};

// GLONASS immediate data from strings 1 to 4.
struct GlonassNavRecord {
    uint8_t valid = 0;
    uint8_t healthy = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0, p3 = 0;
    uint8_t bn = 0;
    uint8_t en = 0;
    int32_t tk = 0;
    int32_t tb = 0;
    double gammaN = 0;
    double tauN = 0;
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    double ax = 0, ay = 0, az = 0;
    uint8_t p = 0;
    uint8_t ln = 0;
    uint8_t p4 = 0;
    uint8_t slot = 0;
    uint8_t m = 0;
    float ft = 0;
    double deltaTauN = 0;
    int32_t nt = 0;
    uint8_t tbIndex = 0;
    uint16_t week = 0;
    double messageTime = 0;
    int16_t channel = 0;
    int16_t leapSeconds = 0;
};

// Metres of a GPS URA index (0..15); out-of-range indexes give the last entry.
double gpsUraMetres(int uraIndex);
// Accuracy in metres of a GLONASS FT index (0..15).
float glonassFtMetres(int ftIndex);

enum EphemerisType : uint8_t {
    kEphemerisGps = 0,
    kEphemerisGalileo = 1,
    kEphemerisGlonass = 3,
};

// "[EPHEM1B]": one satellite's broadcast ephemeris.
class CVelaEPHEM1B : public CVelaMessageBase {
  public:
    static constexpr const char* kTag = "[EPHEM1B]";

    CVelaEPHEM1B() : CVelaMessageBase(kTag) {}
    bool SetMessage(const uint8_t* buffer, size_t length) override;

    // Builds the GPS record from the stored subframe words; 10-bit weeks are
    // widened against `referenceWeek` (see widenWeek).
    void MakeGpsNavRecord(GpsNavRecord& record, int referenceWeek) const;

    uint8_t satNumber = 0;
    uint8_t ephemerisType = 0;
    std::array<uint32_t, 24> gpsWords{};
    GalileoNavRecord galileoRecord;
    GlonassNavRecord glonassRecord;

  private:
    bool decodeGalileo(ByteCursor& cursor);
    bool decodeGlonass(ByteCursor& cursor);
};

}  // namespace obsforge
