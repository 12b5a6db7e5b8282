#pragma once

// Encoders for the receiver's log frames. Each one writes exactly what the
// matching decoder in receiver/ reads back, so tests can build single frames
// and the log generator can assemble whole logs from them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace obsforge {

// CRC-16/XMODEM of the frame checksum (kept separate from the decoder's copy so
// generated logs check the reader rather than share its bugs).
uint16_t loggenCrc16(const uint8_t* data, size_t count);

// A whole frame: tag, length L = 2 + payload size, payload, "*", four upper-case
// hex digits of the CRC over length and payload, CR LF.
std::vector<uint8_t> encodeFrame(std::string_view tag, std::span<const uint8_t> payload);
// Same, appended to `out` without a temporary.
void appendFrame(std::vector<uint8_t>& out, std::string_view tag, std::span<const uint8_t> payload);

// The seven bytes that start every payload.
struct MessageHeader {
    uint16_t week = 0;
    uint32_t timeOfWeekMs = 0;
    uint8_t version = 0;  // high nibble of the format byte
    uint8_t subType = 0;  // low nibble
};
void appendMessageHeader(std::vector<uint8_t>& payload, const MessageHeader& header);

// ---------------------------------------------------------------- MEAS1B

// One signal of one satellite, in physical units.
struct MeasSignal {
    uint8_t measType = 0;
    double wavelength = 0;  // metres; phase and Doppler are packed through it
    bool hasPseudorange = true;
    double pseudorange = 0;  // metres
    bool hasPhase = true;
    double carrierPhase = 0;  // cycles
    bool hasDoppler = true;
    double doppler = 0;  // Hz, positive when the satellite approaches
    uint8_t cn0 = 0;     // dB-Hz (6 bits in the packed formats)
    uint8_t lockCount = 0;
    uint8_t signalFlagA = 0;  // formats 2 and 3
    uint8_t signalFlagB = 0;
    uint8_t fixedFlags = 0;   // format 0: bits 1 and 2 of the flags byte
    uint8_t auxByte = 0;      // format 0
    uint8_t legacyValue = 0;  // format 0
};

struct MeasSatellite {
    int32_t constellation = 0;  // 0 GPS, 1 Galileo, 2 SBAS, 3 GLONASS, 4 BeiDou, 5 QZSS
    uint8_t satId = 0;
    uint8_t constFlag = 0;  // format 3
    std::vector<MeasSignal> signals;
};

// header.version selects the payload format 0..3. Format 0 carries GPS only:
// every signal becomes one fixed block whatever its constellation.
struct MeasurementMessage {
    MessageHeader header;
    uint32_t legacyWord = 0;  // format 0
    std::vector<MeasSatellite> satellites;
};

// Satellite identifier of formats 1 and 2, or -1 when the satellite has none.
int packedSatelliteIdentifier(int constellation, int satId);
// Frequency and code type of formats 1 and 2 for a signal type; false if none.
bool packedSignalCodes(int format, int constellation, int measType, int* frequency, int* code);
// Signal index of format 3; -1 if none.
int format3SignalIndex(int constellation, int measType);

// Builds the MEAS1B frame. Packed formats: the coarse range and range rate of a
// satellite come from its first signal; a value that does not fit the fine
// fields of another signal is written as absent.
std::vector<uint8_t> encodeMeasurement(const MeasurementMessage& message);

// ---------------------------------------------------------------- EPHEM1B

// GPS LNAV subframes 1-3. Angles in radians, rates in rad/s, times in seconds.
struct GpsEphemerisParams {
    int prn = 1;
    int week = 0;  // full GPS week; written as its 10 low bits
    int l2Codes = 1;
    int uraIndex = 0;
    int svHealth = 0;  // 6 bits
    int l2PFlag = 0;
    int iodc = 0;  // 10 bits
    int iode = 0;  // 8 bits (subframes 2 and 3)
    double tgd = 0;
    double toc = 0;
    double af0 = 0, af1 = 0, af2 = 0;
    double crs = 0, deltaN = 0, m0 = 0;
    double cuc = 0, e = 0, cus = 0, sqrtA = 0;
    double toe = 0;
    int fitFlag = 0;
    int aodo = 0;
    double cic = 0, omega0 = 0, cis = 0, i0 = 0;
    double crc = 0, omega = 0, omegaDot = 0, idot = 0;
};

// Galileo I/NAV word types 1-5.
struct GalileoEphemerisParams {
    int prn = 1;
    int iodNav = 0;       // 10 bits
    int galileoWeek = 0;  // Galileo week (GPS week - 1024), 12 bits
    int transmitTow = 0;  // TOW of word type 5, seconds
    double toe = 0, toc = 0;
    double m0 = 0, e = 0, sqrtA = 0;
    double omega0 = 0, i0 = 0, omega = 0, idot = 0;
    double omegaDot = 0, deltaN = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0;
    double cic = 0, cis = 0;
    double af0 = 0, af1 = 0, af2 = 0;
    int sisa = 107;
    double ai0 = 0, ai1 = 0, ai2 = 0;
    double bgdE5a = 0, bgdE5b = 0;
    int healthE5b = 0, healthE1b = 0, dvsE5b = 0, dvsE1b = 0;
};

// GLONASS strings 1-4 in the receiver's packing. Metres, m/s, m/s^2, seconds.
struct GlonassEphemerisParams {
    int slot = 1;
    int channel = 0;  // -7..13 in string 1 (values below 0 stored + 32)
    int p1 = 0;       // minutes: 0, 30, 45 or 60
    int tk = 0;       // seconds of day, multiple of 30
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    double ax = 0, ay = 0, az = 0;
    int bn = 0;
    int p2 = 0;
    int tbIndex = 0;      // tb / 900
    int leapSeconds = 0;  // 0: string 2 carries none
    int p3 = 0;
    double gammaN = 0;
    int p = 0;
    int ln = 0;
    double tauN = 0;
    double deltaTauN = 0;
    int en = 0;
    int p4 = 0;
    int ftIndex = 0;
    int nt = 0;
    int m = 1;
};

// The parameters as the decoders will see them (rounded to the broadcast
// resolution and range). Positions for generated measurements use these.
GpsEphemerisParams quantizeGps(const GpsEphemerisParams& params);
GalileoEphemerisParams quantizeGalileo(const GalileoEphemerisParams& params);
GlonassEphemerisParams quantizeGlonass(const GlonassEphemerisParams& params);

// Subframe 1, 2 and 3 words 3 to 10, 24 data bits each.
std::array<uint32_t, 24> encodeGpsSubframes(const GpsEphemerisParams& params);
// Word types 1 to 5, each as four 32-bit words (most significant first).
std::array<uint32_t, 20> encodeGalileoWords(const GalileoEphemerisParams& params);
// Strings 1 to 4, three words each.
std::array<uint32_t, 12> encodeGlonassStrings(const GlonassEphemerisParams& params);

// EPHEM1B frames. A header version of 0 writes a GPS body without the type
// byte; the other types need a version of 1 or more.
std::vector<uint8_t> encodeGpsEphemeris(const MessageHeader& header,
                                        const GpsEphemerisParams& params);
std::vector<uint8_t> encodeGalileoEphemeris(const MessageHeader& header,
                                            const GalileoEphemerisParams& params);
std::vector<uint8_t> encodeGlonassEphemeris(const MessageHeader& header,
                                            const GlonassEphemerisParams& params);

// ---------------------------------------------------------------- ALM1B

// One GPS almanac page (subframe 5 pages 1-24 layout).
struct GpsAlmanacPage {
    int svId = 0;  // 0 leaves the page as a dummy
    double e = 0;
    int toa = 0;                      // seconds, multiple of 4096
    double deltaI = 0, omegaDot = 0;  // semicircles-based values in radians
    int health = 0;
    double sqrtA = 0;
    double omega0 = 0, omega = 0, m0 = 0;
    double af0 = 0, af1 = 0;
};

// Subframe 4 page 18. Alpha and beta in the broadcast units (s, s/semicircle...).
struct GpsIonoUtc {
    std::array<double, 4> alpha{};
    std::array<double, 4> beta{};
    double a0 = 0, a1 = 0;
    int tot = 0;  // seconds, multiple of 4096
    int wnt = 0;  // full week; 8 low bits written
    int leapSeconds = 0;
    int wnlsf = 0;  // full week; 8 low bits written
    int dn = 0;
    int leapSecondsFuture = 0;
};
GpsIonoUtc quantizeIonoUtc(const GpsIonoUtc& values);

struct GpsAlmanacMessage {
    MessageHeader header;
    int referenceWeek = 0;
    uint32_t referenceToa = 0;
    std::array<GpsAlmanacPage, 32> pages{};  // satellites 1 to 32
    GpsIonoUtc ionoUtc;
    bool shortVariant = false;  // L = 862: the last byte of the layout left out
};
std::vector<uint8_t> encodeGpsAlmanac(const GpsAlmanacMessage& message);

struct GlonassAlmanacSlot {
    int slot = 0;     // n_A
    int channel = 0;  // H_A as a channel number -7..24
};
struct GlonassAlmanacMessage {
    MessageHeader header;
    bool withStrings = true;  // L = 610 with strings 5 and 14; else L = 588 with N_A
    int dayNumber = 0;        // N_A
    double tauC = 0;          // seconds
    std::array<GlonassAlmanacSlot, 24> slots{};
};
std::vector<uint8_t> encodeGlonassAlmanac(const GlonassAlmanacMessage& message);

// ---------------------------------------------------------------- PVT1B / PVT2B

// header.version picks the layout like the decoder does: PVT1B 0 full, 1
// compact, 2-5 extended; PVT2B 0-1 full, 2-5 extended, then the PVT2B block.
struct PvtMessage {
    MessageHeader header;
    bool pvt2 = false;
    bool valid = true;
    double latitudeDeg = 0, longitudeDeg = 0, height = 0;
    uint8_t blockMask = 0;      // compact and extended layouts
    bool version5Extra = true;  // PVT2B version 5: the optional 16-bit field
};
std::vector<uint8_t> encodePvt(const PvtMessage& message);
std::vector<uint8_t> encodePvt1b(const MessageHeader& header, double latitudeDeg,
                                 double longitudeDeg, double height, bool valid = true);

// Compact-layout position fields as the receiver packs them.
struct CompactPosition {
    int32_t latitudeRaw = 0, longitudeRaw = 0;  // 1/2048 arc second
    uint8_t fineNibbles = 0;                    // 1/32768 arc second each
    int32_t heightMm = 0;
};
CompactPosition packCompactPosition(double latitudeDeg, double longitudeDeg, double height);

// A text line "[NAME]" + text + CR LF.
void appendTextLine(std::vector<uint8_t>& out, std::string_view tag, std::string_view text);

}  // namespace obsforge
