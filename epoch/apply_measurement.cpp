#include <algorithm>

#include "epoch/obs_epoch.h"
#include "receiver/gps_time.h"
#include "receiver/meas1b.h"

namespace obsforge {

namespace {

// Where one measurement type lands in the epoch.
struct SignalPlace {
    uint8_t system = 0;
    int8_t slot = -1;         // -1: the type has no place in the epoch
    bool secondCode = false;  // second code position (pRange, pSsi, pCn0)
    bool primary = false;     // accepting it makes the epoch usable
};

struct PlaceTable {
    SignalPlace gps[kGpsSlots];
    SignalPlace glonass[kGlonassSlots];
    SignalPlace galileo[kGalileoSlots];
};

constexpr PlaceTable kPlaces = {
    // GPS types 0..8.
    {{kSysGps, 0, false, true},    // L1 C/A
     {kSysGps, 1, true, false},    // L1 P(Y)
     {kSysGps, 2, false, false},   // L1C data
     {kSysGps, 3, false, false},   // L1C pilot
     {kSysGps, 4, false, false},   // L2C (L)
     {kSysGps, 5, true, false},    // L2 P(Y)
     {kSysGps, 6, true, false},    // L2C (M+L)
     {kSysGps, 7, false, false},   // L5 Q
     {kSysGps, 8, false, false}},  // L5 I+Q
    // GLONASS types 9..12.
    {{kSysGlonass, 0, false, true},   // G1 C/A
     {kSysGlonass, 1, true, false},   // G1 P
     {kSysGlonass, 2, false, false},  // G2 C/A
     {kSysGlonass, 3, true, false}},  // G2 P
    // Galileo types 15..21.
    {{kSysGalileo, 0, false, true},    // E1 B
     {kSysGalileo, 1, false, true},    // E1 B+C
     {kSysGalileo, 3, false, false},   // E5a I+Q
     {kSysGalileo, 2, false, false},   // E5a Q
     {kSysGalileo, 5, false, true},    // E5b I+Q
     {kSysGalileo, 4, false, false},   // E5b Q
     {kSysGalileo, 6, false, false}},  // E5 (a+b) I+Q
};

constexpr int kFirstGlonassType = 9;
constexpr int kFirstGalileoType = 15;

// The place of a block's signal, or nullptr when its constellation is not
// converted or its type does not belong to the constellation.
const SignalPlace* placeOf(int32_t constellation, uint8_t measType) {
    switch (constellation) {
        case kConstGps:
            return measType < kGpsSlots ? &kPlaces.gps[measType] : nullptr;
        case kConstGlonass: {
            const int index = measType - kFirstGlonassType;
            return index >= 0 && index < kGlonassSlots ? &kPlaces.glonass[index] : nullptr;
        }
        case kConstGalileo: {
            const int index = measType - kFirstGalileoType;
            return index >= 0 && index < kGalileoSlots ? &kPlaces.galileo[index] : nullptr;
        }
        default:
            return nullptr;
    }
}

}  // namespace

void applyMeasurementMessage(const CVelaMEAS1B& message, ObsEpoch* epoch) {
    if (!epoch) return;

    // A time of week that has reached the end of the week belongs to the next.
    uint16_t week = message.GetWeek();
    double tow = message.GetTimeOfWeekMs() / 1000.0;
    if (tow >= kSecondsPerWeek) {
        ++week;
        tow -= kSecondsPerWeek;
    }
    epoch->beginEpoch(week, tow);

    const size_t count = std::min<size_t>(message.blockCount, message.blocks.size());
    for (size_t i = 0; i < count; ++i) {
        const MeasBlock& block = message.blocks[i];
        if (block.prValid == 0) continue;
        const SignalPlace* place = placeOf(block.dwSatConst, block.measType);
        if (!place) continue;
        if (place->primary) epoch->usable = true;

        // Updating the stored record in place gives what copying it, changing
        // the copy and putting it back would, without the copies.
        SatObs& record = epoch->sats(place->system)->findOrAdd(block.satId);
        SigObs& slot = record.sig[place->slot];
        const uint8_t ssi = signalStrengthIndex(block.cn0);
        if (place->secondCode) {
            slot.pSsi = ssi;
            slot.pCn0 = block.cn0;
            slot.pRange = block.pseudorange;
            slot.pRangeValid = true;
        } else {
            slot.rangeSsi = ssi;
            slot.rangeCn0 = block.cn0;
            slot.range = block.pseudorange;
            slot.rangeValid = true;
        }
        slot.snrValid = ssi > 0;
        slot.phase = block.carrierPhase;
        slot.doppler = block.doppler;
        slot.lockCount = block.lockCount;
        slot.phaseValid = block.phaseValid != 0;
        slot.dopplerValid = block.dopplerValid != 0;
    }

    epoch->purge();
}

}  // namespace obsforge
