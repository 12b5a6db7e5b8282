// RINEX 3.04 observation types and observation records.
#include <bit>
#include <cstring>
#include <string_view>

#include "rinex/obs_fields.h"
#include "rinex3/rinex3_writer.h"

namespace obsforge {

namespace {

// Names by ObsCode: four per group (code, phase, Doppler, strength), groups in order.
constexpr std::string_view kGpsNames[36] = {
    "C1C", "L1C", "D1C", "S1C", "C1W", "L1W", "D1W", "S1W", "C1S", "L1S", "D1S", "S1S",
    "C1L", "L1L", "D1L", "S1L", "C2L", "L2L", "D2L", "S2L", "C2W", "L2W", "D2W", "S2W",
    "C2X", "L2X", "D2X", "S2X", "C5Q", "L5Q", "D5Q", "S5Q", "C5X", "L5X", "D5X", "S5X"};
// 16 names: four GLONASS groups of four codes.
constexpr std::string_view kGloNames[16] = {"C1C", "L1C", "D1C", "S1C", "C1P", "L1P", "D1P", "S1P",
                                            "C2C", "L2C", "D2C", "S2C", "C2P", "L2P", "D2P", "S2P"};
// 28 names: seven Galileo groups, each in the same code/phase/Doppler/strength order.
constexpr std::string_view kGalNames[28] = {"C1C", "L1C", "D1C", "S1C", "C1X", "L1X", "D1X",
                                            "S1X", "C5X", "L5X", "D5X", "S5X", "C5Q", "L5Q",
                                            "D5Q", "S5Q", "C7X", "L7X", "D7X", "S7X", "C7Q",
                                            "L7Q", "D7Q", "S7Q", "C8X", "L8X", "D8X", "S8X"};

// Same order as the per-constellation arrays, so kSystems[c] is the system of index c.
constexpr uint8_t kSystems[3] = {kSysGps, kSysGlonass, kSysGalileo};

// Groups left out of the header by an option.
bool groupSkipped(uint8_t system, int group, const OutputOptions& options) {
    // With the option off, GPS group 4 (C2L/L2L/D2L/S2L) and Galileo group 0 (C1C/L1C/D1C/S1C) are
    // left out of the header.
    if (system == kSysGps && group == 4) return !options.outputFreq2L;
    if (system == kSysGalileo && group == 0) return !options.outputGalileoE1B;
    return false;
}

// Slots in writing order (the header's group order).
constexpr int kGpsOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr int kGloOrder[] = {0, 1, 2, 3};
// Galileo slots 2 and 3, and 4 and 5, trade places: the third group written comes from slot 3.
constexpr int kGalOrder[] = {0, 1, 3, 2, 5, 4, 6};

// Index of a system in the per-constellation arrays (GPS, GLONASS, Galileo).
size_t constellationIndex(uint8_t system) {
    return system == kSysGps ? kGpsIndex : system == kSysGlonass ? kGlonassIndex : kGalileoIndex;
}

constexpr int kGroupWidth = 64;

// One 64-character observation group of a selected slot; a field whose value is absent
// or does not fit its 14 columns stays blank.
void formatGroup(char* g, const SigObs& s, bool second, const OutputOptions& options) {
    // The whole group is blanked first, so a field skipped below leaves spaces, including its flag
    // columns.
    std::memset(g, ' ', kGroupWidth);
    const Rinex3GroupObservations group = rinex3GroupObservations(s, second, options);
    for (int q = 0; q < 4; ++q) {
        const Rinex3GroupObservations::Value& value = group.values[static_cast<size_t>(q)];
        // Each quantity takes 16 columns: 14 for the F14.3 value, column 14 for the loss-of-lock
        // digit and column 15 for the strength digit. The phase value of quantity 1 starts at
        // g+16, with its flags at g+30 and g+31.
        char* field = g + 16 * q;
        // The flags are written only after a value has been formatted, so an absent or oversized
        // value also leaves its flags blank.
        if (!value.present || !formatFixed(field, 14, 3, value.value)) continue;
        if (q == kQuantityPhase) field[14] = digitChar(group.lli);
        // The strength quantity gets no strength digit of its own, so columns 62 and 63 of the
        // group stay blank.
        if (q != kQuantityStrength) field[15] = digitChar(group.strength);
    }
}

}  // namespace

Rinex3GroupObservations rinex3GroupObservations(const SigObs& s, bool second,
                                                const OutputOptions& options) {
    Rinex3GroupObservations group;
    // The second position of a slot takes the P range and its C/N0 and strength; phase and Doppler
    // are the same for both positions.
    group.values[0] = {second ? s.pRange : s.range, second ? s.pRangeValid : s.rangeValid};
    group.values[1] = {s.phase, s.phaseValid};
    // Doppler and C/N0 also need their output options; strength validity is snrValid for both
    // positions.
    group.values[2] = {s.doppler, s.dopplerValid && options.outputDoppler};
    group.values[3] = {second ? s.pCn0 : s.rangeCn0, s.snrValid && options.outputSnr};
    group.lli = s.lli;
    group.strength = second ? s.pSsi : s.rangeSsi;
    return group;
}

bool rinex3SlotListed(uint8_t system, int slot, const Rinex3ObsTypes& types,
                      const OutputOptions& options) {
    const int group = slotToGroup(system, slot);
    const size_t c = constellationIndex(system);
    // A slot is listed when it maps to a group and that group's code observable (code 4*group) is
    // selected; the two options below then mask out GPS slot 4 and Galileo slot 0.
    bool listed = group >= 0 && types.selectFlags[c][static_cast<size_t>(4 * group)];
    if (system == kSysGps && slot == 4) listed = listed && options.outputFreq2L;
    if (system == kSysGalileo && slot == 0) listed = listed && options.outputGalileoE1B;
    return listed;
}

Rinex3ListedSlots rinex3ListedSlots(const Rinex3ObsTypes& types, const OutputOptions& options) {
    Rinex3ListedSlots listed{};
    for (const uint8_t system : kSystems)
        for (int slot = 0; slot < slotCount(system); ++slot)
            listed[constellationIndex(system)] |=
                uint32_t(rinex3SlotListed(system, slot, types, options)) << slot;
    return listed;
}

std::string_view rinex3ObsCodeName(uint8_t system, ObsCode code) {
    // Codes outside the system's range and unknown systems give an empty name, so no table is
    // indexed out of range.
    if (code < 0 || code >= obsCodeCount(system)) return {};
    switch (system) {
        case kSysGps:
            return kGpsNames[code];
        case kSysGlonass:
            return kGloNames[code];
        case kSysGalileo:
            return kGalNames[code];
        default:
            return {};
    }
}

Rinex3ObsTypes makeRinex3ObsTypes(const ObsCodeSets& obsKinds, const OutputOptions& options) {
    Rinex3ObsTypes types;
    for (size_t c = 0; c < 3; ++c) {
        const uint8_t system = kSystems[c];
        const int codeCount = obsCodeCount(system);
        // The scan pass puts a group's four codes in together; listing whole groups
        // keeps the header and the satellite lines in step even if it did not.
        bool seen[kMaxSlots] = {};
        for (ObsCode code : obsKinds[c]) {
            // Out-of-range codes are ignored rather than marking a group.
            if (code >= 0 && code < codeCount) seen[obsCodeGroup(code)] = true;
        }
        auto& counts = types.counts[c];
        auto& lines = types.lines[c];
        int total = 0;
        int onLine = 0;
        size_t lineNumber = 0;
        for (int group = 0; group < codeCount / 4; ++group) {
            if (!seen[group]) continue;
            // selectFlags is set for all four codes of every seen group, even one that
            // groupSkipped then keeps out of the header: GPS group 4 stays selected with 2L output
            // off. Galileo group 0 follows the E1B option.
            const bool selected =
                system == kSysGalileo && group == 0 ? options.outputGalileoE1B : true;
            for (int q = 0; q < 4; ++q)
                types.selectFlags[c][static_cast<size_t>(4 * group + q)] = selected;
            if (groupSkipped(system, group, options)) continue;
            for (int q = 0; q < 4; ++q) {
                lines[lineNumber].append(rinex3ObsCodeName(system, 4 * group + q));
                lines[lineNumber].push_back(' ');
                ++total;
                // A full line moves on to the next one, but lineNumber stops at 3, so any codes
                // beyond four full lines are appended to the last line.
                if (++onLine == Rinex3ObsTypes::kCodesPerLine) {
                    counts[lineNumber] = onLine;
                    onLine = 0;
                    if (lineNumber < 3) ++lineNumber;
                }
            }
        }
        // A partly filled last line records its count; when the total is an exact multiple of the
        // line length, the next line's count stays 0.
        if (onLine > 0) counts[lineNumber] = onLine;
        counts[0] = total;
    }
    return types;
}

const Rinex3ObsTypes& Rinex3Writer::buildRinex3ObsTypes(const ObsCodeSets& obsKinds,
                                                        const OutputOptions& options) {
    types_ = makeRinex3ObsTypes(obsKinds, options);
    // Flags from an earlier build are cleared, so only the groups of this build are registered.
    clearPhaseFlags();
    for (size_t c = 0; c < 3; ++c) {
        const uint8_t system = kSystems[c];
        for (int group = 0; group < obsCodeCount(system) / 4; ++group) {
            const ObsCode phase = 4 * group + kQuantityPhase;
            // The same test as the header listing (selected and not skipped), so every phase-shift
            // flag names a phase code the observation types list.
            if (!types_.selectFlags[c][static_cast<size_t>(4 * group)] ||
                groupSkipped(system, group, options)) {
                continue;
            }
            if (system == kSysGps) registerGpsPhase(phase);
            if (system == kSysGlonass) registerGloPhase(phase);
            if (system == kSysGalileo) registerGalPhase(phase);
        }
    }
    return types_;
}

bool Rinex3Writer::writeSatLine(char letter, uint8_t prn, const SatObs& working,
                                const OutputOptions& options) {
    // The number goes into two columns, so numbers above 99 are rejected without writing.
    if (!obsWritable(options) || prn > 99) return false;
    const uint8_t system = working.system;
    const int* order = kGpsOrder;
    int slots = kGpsSlots;
    if (system == kSysGlonass) {
        order = kGloOrder;
        slots = kGlonassSlots;
    } else if (system == kSysGalileo) {
        order = kGalOrder;
        slots = kGalileoSlots;
    } else if (system != kSysGps) {
        return false;
    }
    // 3 columns for letter and number, 64 per slot and the line feed: enough for every slot
    // selected.
    char line[3 + kGroupWidth * kMaxSlots + 1];
    line[0] = letter;
    twoDigits(line + 1, prn);
    char* p = line + 3;
    for (int i = 0; i < slots; ++i) {
        const int slot = order[i];
        const SigObs& s = working.sig[static_cast<size_t>(slot)];
        // Unselected slots take no columns at all, so the groups on the line line up with the
        // header's listed types.
        if (!s.selected) continue;
        formatGroup(p, s, rinex3SecondPosition(system, slot), options);
        p += kGroupWidth;
    }
    *p++ = '\n';
    obsFile().write(std::string_view(line, static_cast<size_t>(p - line)));
    return true;
}

bool Rinex3Writer::writeGpsSatLine(uint8_t prn, const SatObs& working,
                                   const OutputOptions& options) {
    // A record of another system gives false and writes nothing; the same holds for the GLONASS
    // and Galileo variants.
    return working.system == kSysGps && writeSatLine('G', prn, working, options);
}

bool Rinex3Writer::writeGloSatLine(uint8_t slot, const SatObs& working,
                                   const OutputOptions& options) {
    return working.system == kSysGlonass && writeSatLine('R', slot, working, options);
}

bool Rinex3Writer::writeGalSatLine(uint8_t prn, const SatObs& working,
                                   const OutputOptions& options) {
    return working.system == kSysGalileo && writeSatLine('E', prn, working, options);
}

std::array<long, 3> Rinex3Writer::signalObservations(const EpochListing& listing,
                                                     const ObsEpoch& epoch,
                                                     const OutputOptions& options) const {
    std::array<long, 3> counts{};
    const Rinex3ListedSlots listed = rinex3ListedSlots(types_, options);
    // Bounded by both the count and the array size, so a bad count cannot read past the listing.
    for (int i = 0; i < listing.count && i < EpochListing::kMaxSatellites; ++i) {
        const EpochListing::Satellite& sat = listing.satellites[static_cast<size_t>(i)];
        const SatObs* record = epoch.find(sat.system, sat.prn);
        if (!record) continue;
        const size_t c = constellationIndex(sat.system);
        // bits &= bits - 1 clears the lowest set bit and countr_zero gives its slot: a mask of 33
        // visits slot 0, then slot 5, then stops.
        for (uint32_t bits = listed[c]; bits != 0; bits &= bits - 1) {
            const int slot = std::countr_zero(bits);
            const SigObs& s = record->sig[static_cast<size_t>(slot)];
            // Adds 1 for each listed slot whose range for that position is valid, so only code
            // observations are counted per constellation.
            counts[c] += rinex3SecondPosition(sat.system, slot) ? s.pRangeValid : s.rangeValid;
        }
    }
    return counts;
}

bool Rinex3Writer::writeObsEpoch(const EpochListing& listing, const ObsEpoch& epoch,
                                 const OutputOptions& options) {
    // A count of 0, a negative count or a count above capacity writes nothing and returns false.
    if (listing.count <= 0 || listing.count > EpochListing::kMaxSatellites) return false;
    if (!obsWritable(options)) return false;

    // "> %04u %02u %02u %02u %02u%11.7lf  %01u%03u"
    const CalendarTime& t = listing.time;
    char line[35];
    line[0] = '>';
    line[1] = ' ';
    // The year is written as two two-digit halves, year / 100 then year % 100.
    twoDigits(line + 2, static_cast<unsigned>(t.year / 100));
    twoDigits(line + 4, static_cast<unsigned>(t.year % 100));
    line[6] = ' ';
    twoDigits(line + 7, static_cast<unsigned>(t.month));
    line[9] = ' ';
    twoDigits(line + 10, static_cast<unsigned>(t.day));
    line[12] = ' ';
    twoDigits(line + 13, static_cast<unsigned>(t.hour));
    line[15] = ' ';
    twoDigits(line + 16, static_cast<unsigned>(t.minute));
    // Seconds take columns 18 to 28 as F11.7; a value that does not fit leaves them blank rather
    // than shifting the line.
    if (!formatFixed(line + 18, 11, 7, t.second)) std::memset(line + 18, ' ', 11);
    line[29] = ' ';
    line[30] = ' ';
    // Epoch flag 0, then the satellite count in three digits: a count of 12 becomes '0' followed
    // by "12".
    line[31] = '0';
    line[32] = static_cast<char>('0' + listing.count / 100);
    twoDigits(line + 33, static_cast<unsigned>(listing.count % 100));
    // writeObsLine adds the line feed; writability was already checked above.
    writeObsLine(std::string_view(line, sizeof line), options);

    // The slot masks are computed once per epoch and shared by every satellite line.
    const Rinex3ListedSlots listed = rinex3ListedSlots(types_, options);
    for (int i = 0; i < listing.count; ++i) {
        const EpochListing::Satellite& sat = listing.satellites[static_cast<size_t>(i)];
        const SatObs* record = epoch.find(sat.system, sat.prn);
        if (!record) continue;
        // A copy, so the selection flags can be set for this line without changing the epoch.
        SatObs working(record->system, record->prn);
        working.sig = record->sig;
        const int slots = record->slots();
        const uint32_t listedHere = listed[constellationIndex(sat.system)];
        // A slot is selected exactly when its bit is set in its constellation's mask.
        for (int slot = 0; slot < slots; ++slot)
            working.sig[static_cast<size_t>(slot)].selected = (listedHere >> slot) & 1u;
        switch (sat.system) {
            case kSysGps:
                writeGpsSatLine(sat.prn, working, options);
                break;
            case kSysGlonass:
                writeGloSatLine(sat.prn, working, options);
                break;
            case kSysGalileo:
                writeGalSatLine(sat.prn, working, options);
                break;
            default:
                break;
        }
    }
    // true once the epoch line is written, even when a satellite was not found and got no line.
    return true;
}

}  // namespace obsforge
