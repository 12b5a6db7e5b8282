#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "receiver/message_base.h"

namespace obsforge {

inline constexpr double kSpeedOfLight = 299792458.0;

// Constellation numbers of the measurement messages.
enum SatConstellation : int32_t {
    kConstGps = 0,
    kConstGalileo = 1,
    kConstSbas = 2,
    kConstGlonass = 3,
    kConstBeidou = 4,
    kConstQzss = 5,
};

// GLONASS frequency channel per slot 1..24 with the slot's carrier wavelengths.
// One table serves the whole program: almanacs update it, measurements read it.
class GlonassChannelTable {
  public:
    static constexpr int kSlots = 24;
    static constexpr int kInvalidChannel = -100;

    GlonassChannelTable();
    // Returns 1 when the slot's channel changed, else 0.
    int SetGlonassChannel(int slot, int channel);
    // Channel of slot 1..24 (kInvalidChannel after an out-of-range update), 0 for other slots.
    int channel(int slot) const;
    // Wavelengths in metres of slot 1..24; 0 for other slots.
    double g1Wavelength(int slot) const;
    double g2Wavelength(int slot) const;

  private:
    std::array<int8_t, kSlots + 1> channels_{};
    std::array<double, kSlots + 1> g1_{};
    std::array<double, kSlots + 1> g2_{};
};

// Carrier wavelength of a non-GLONASS signal type (0..35), 0 for GLONASS types.
double signalWavelength(int measType);
bool isPrimarySignal(int measType);

// One signal of one satellite from a measurement message.
struct MeasBlock {
    uint8_t prValid = 0;
    uint8_t statusBit1 = 0;
    uint8_t statusBit2 = 0;
    uint8_t auxByte = 0;
    uint8_t satId = 0;
    uint8_t measType = 0;
    uint8_t signalFlagA = 0;
    uint8_t signalFlagB = 0;
    float legacyValue = 0;
    float cn0 = 0;
    uint8_t lockCount = 0;
    double pseudorange = 0;
    double carrierPhase = 0;
    double doppler = 0;
    uint8_t legacyMarker = 0;
    uint8_t phaseValid = 0;
    uint8_t dopplerValid = 0;
    int32_t dwSatConst = 0;
    uint8_t constFlag = 0;
};

// "[MEAS1B]": the raw measurements of one epoch in one of four payload formats.
class CVelaMEAS1B : public CVelaMessageBase {
  public:
    static constexpr const char* kTag = "[MEAS1B]";
    static constexpr int kMaxBlocks = 255;

    explicit CVelaMEAS1B(const GlonassChannelTable& channels)
        : CVelaMessageBase(kTag), glonassChannel(&channels) {}

    bool SetMessage(const uint8_t* buffer, size_t length) override;

    int32_t measVersion = 0;
    uint8_t blockCount = 0;
    uint32_t legacyWord = 0;
    std::vector<MeasBlock> blocks;

  private:
    bool decodeFixed(ByteCursor& cursor);
    bool decodePacked(ByteCursor& cursor, int format);

    const GlonassChannelTable* glonassChannel;
};

}  // namespace obsforge
