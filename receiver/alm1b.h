#pragma once

#include <array>
#include <cstdint>

#include "receiver/meas1b.h"
#include "receiver/message_base.h"

namespace obsforge {

// "[ALM1B]": GPS almanac (ionosphere, UTC and leap seconds) and GLONASS almanac
// (frequency channels and the time correction tau_c).
class CVelaALM1B : public CVelaMessageBase {
  public:
    static constexpr const char* kTag = "[ALM1B]";

    struct GlonassSlot {
        uint8_t slot = 0;
        int16_t channel = 0;
    };

    explicit CVelaALM1B(GlonassChannelTable& channels)
        : CVelaMessageBase(kTag), glonassChannel(&channels) {}

    bool SetMessage(const uint8_t* buffer, size_t length) override;

    uint8_t almanacType = 0;
    uint16_t referenceWeek = 0;
    uint32_t referenceToa = 0;
    std::array<double, 4> ionoAlpha{};
    std::array<double, 4> ionoBeta{};
    double utcA0 = 0;
    double utcA1 = 0;
    int32_t utcTot = 0;
    uint16_t utcWeek = 0;
    int16_t leapSeconds = 0;
    uint16_t leapWeek = 0;
    uint16_t leapDay = 0;
    int16_t leapSecondsFuture = 0;
    double glonassTauC = 0;
    bool glonassTauCReceived = false;  // a message with string 5 set glonassTauC
    uint16_t glonassDayNumber = 0;
    // Positions 1..24 in message order; position 0 is unused.
    std::array<GlonassSlot, 25> glonassSlots{};
    // Satellite pages of the last GPS almanac that passed the plausibility test.
    int plausiblePages = 0;

  private:
    bool decodeGps(ByteCursor& cursor, size_t payloadLength);
    bool decodeGlonass(ByteCursor& cursor, size_t payloadLength);

    GlonassChannelTable* glonassChannel;
};

// Full week from an 8-bit week and a full reference week.
int fullWeekFrom8Bit(int week8, int referenceWeek);

}  // namespace obsforge
