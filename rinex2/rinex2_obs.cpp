#include "rinex2/rinex2_obs.h"

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "rinex/line_builder.h"
#include "rinex/obs_fields.h"
#include "rinex/station_records.h"

namespace obsforge {

namespace {

using HeaderLine = LineBuilder<96>;

// Labels fill columns 61-80, padded on the right.
void label(HeaderLine& line, std::string_view text) {
    line.leftCut(text, 20);
}

// "%<width>s"-style text field, made safe and cut to its width, left-aligned.
void textField(HeaderLine& line, std::string_view text, size_t width) {
    line.leftCut(headerText(text, width), width);
}

// A number field of the header; blanks when the value cannot be written in its width.
void fixedField(HeaderLine& line, double value, int width, int precision) {
    char field[40];
    if (!formatFixed(field, width, precision, value)) std::memset(field, ' ', sizeof field);
    line.text(std::string_view(field, static_cast<size_t>(width)));
}

void writeLine(OutputFile& file, const HeaderLine& line, bool lineFeed = true) {
    file.write(line.view());
    if (lineFeed) file.put('\n');
}

// A record composed by rinex/station_records.h, in this version's form: labels padded
// to column 80.
void writeRecord(OutputFile& file, const std::string& record) {
    file.write(labelPaddedTo80(record));
    file.put('\n');
}

void epochLine(HeaderLine& line, const CalendarTime& t) {
    line.fill(' ', 2)
        .integer(t.year, 4)
        .integer(t.month, 6)
        .integer(t.day, 6)
        .integer(t.hour, 6)
        .integer(t.minute, 6);
    fixedField(line, t.second, 13, 7);
    line.fill(' ', 5).text("GPS").fill(' ', 9);
}

// ---------------------------------------------------------------------------------
// Records

constexpr int kFieldWidth = 16;
constexpr int kFieldCount = 8;  // C1 C2 L1 L2 P2 | P1 D1 D2
using FieldBuffers = std::array<std::array<char, kFieldWidth>, kFieldCount>;

// Where an observable goes in the eight RINEX 2.11 fields. A fallback source is copied
// only while the primary slot lacks the named measurement, so a valid primary wins.
enum class Unless : uint8_t { kAlways, kPrimaryRange, kPrimaryPhase, kPrimaryDoppler };

struct FieldRule {
    int8_t buffer = -1;  // -1: not printed in RINEX 2.11
    Unless unless = Unless::kAlways;
    int8_t primarySlot = 0;
};

constexpr int kMaxCodes = 36;
using RuleTable = std::array<FieldRule, kMaxCodes>;

constexpr RuleTable gpsRules() {
    RuleTable t{};
    t[0] = {0};                               // C1  slot 0 code
    t[1] = {2};                               // L1  slot 0 phase
    t[2] = {6};                               // D1  slot 0 Doppler
    t[4] = {5};                               // P1  slot 1 code
    t[5] = {2, Unless::kPrimaryPhase, 0};     // L1  slot 1 phase
    t[6] = {6, Unless::kPrimaryDoppler, 0};   // D1  slot 1 Doppler
    t[16] = {1};                              // C2  slot 4 code
    t[17] = {3};                              // L2  slot 4 phase
    t[18] = {7};                              // D2  slot 4 Doppler
    t[20] = {4};                              // P2  slot 5 code
    t[21] = {3, Unless::kPrimaryPhase, 4};    // L2  slot 5 phase
    t[22] = {7, Unless::kPrimaryDoppler, 4};  // D2  slot 5 Doppler
    t[24] = {1, Unless::kPrimaryRange, 4};    // C2  slot 6 code
    return t;
}

constexpr RuleTable glonassRules() {
    RuleTable t{};
    t[0] = {0};   // C1
    t[1] = {2};   // L1
    t[2] = {6};   // D1
    t[4] = {5};   // P1
    t[8] = {1};   // C2
    t[9] = {3};   // L2
    t[10] = {7};  // D2
    t[12] = {4};  // P2
    return t;
}

// E1 B and E1 B+C share C1, L1 and D1; the later E1 B+C codes overwrite.
constexpr RuleTable galileoRules() {
    RuleTable t{};
    t[0] = {0};
    t[1] = {2};
    t[2] = {6};
    t[4] = {0};
    t[5] = {2};
    t[6] = {6};
    return t;
}

constexpr RuleTable kGpsRules = gpsRules();
constexpr RuleTable kGlonassRules = glonassRules();
constexpr RuleTable kGalileoRules = galileoRules();

// Slots whose code is measured in the second code position.
bool secondPosition(uint8_t system, int slot) {
    if (system == kSysGps) return slot == 1 || slot == 5 || slot == 6;
    if (system == kSysGlonass) return slot == 1 || slot == 3;
    return false;
}

bool copyAllowed(const FieldRule& rule, const SatObs& record) {
    const SigObs& primary = record.sig[static_cast<size_t>(rule.primarySlot)];
    switch (rule.unless) {
        case Unless::kAlways:
            return true;
        case Unless::kPrimaryRange:
            return !primary.rangeValid;
        case Unless::kPrimaryPhase:
            return !primary.phaseValid;
        case Unless::kPrimaryDoppler:
            return !primary.dopplerValid;
    }
    return true;
}

// Loss of lock: a phase is flagged when its lock counter changed since the
// signal's last phase in the same arc, also when the signal or its whole
// satellite was missing in between. The first phase of an arc has nothing to
// compare with.
void applyPhaseRule(SigObs& slot, LockMark* last, int64_t epoch) {
    if (!slot.phaseValid || !last) return;
    slot.lli = lockLost(*last, slot.lockCount, epoch) ? 1 : 0;
    *last = {true, slot.lockCount, epoch};
}

// "%14.3lf" followed by two characters; the whole field stays blank when the value
// cannot be written in 14 columns.
void valueField(std::array<char, kFieldWidth>& field, double value, char a, char b) {
    if (formatFixed(field.data(), 14, 3, value)) {
        field[14] = a;
        field[15] = b;
    }
}

// Processes one listed satellite: history always, fields only when `fields` is given.
void processSatellite(SatObs& record, uint64_t codes, int64_t epoch, bool doppler,
                      LockHistory& locks, FieldBuffers* fields) {
    const RuleTable& rules = record.system == kSysGps       ? kGpsRules
                             : record.system == kSysGlonass ? kGlonassRules
                                                            : kGalileoRules;
    const int slots = record.slots();
    // Without fields only the phases' history is kept: the other codes are passed over.
    constexpr uint64_t kPhaseCodes = 0x2222222222222222ull;  // quantity 1 of every group
    if (!fields) codes &= kPhaseCodes;
    while (codes != 0) {
        const int code = std::countr_zero(codes);
        codes &= codes - 1;
        const int slotIndex = groupToSlot(record.system, obsCodeGroup(code));
        if (slotIndex < 0 || slotIndex >= slots) continue;
        SigObs& slot = record.sig[static_cast<size_t>(slotIndex)];
        const int quantity = obsCodeQuantity(code);
        if (quantity == kQuantityPhase)
            applyPhaseRule(slot, locks.mark(record.system, record.prn, slotIndex), epoch);
        const FieldRule& rule = rules[static_cast<size_t>(code)];
        if (!fields || rule.buffer < 0 || !copyAllowed(rule, record)) continue;

        auto& field = (*fields)[static_cast<size_t>(rule.buffer)];
        field.fill(' ');
        const bool second = secondPosition(record.system, slotIndex);
        const char strength = digitChar(second ? slot.pSsi : slot.rangeSsi);
        switch (quantity) {
            case kQuantityCode:
                if (second ? slot.pRangeValid : slot.rangeValid) {
                    valueField(field, second ? slot.pRange : slot.range, ' ', ' ');
                }
                break;
            case kQuantityPhase:
                if (slot.phaseValid) valueField(field, slot.phase, digitChar(slot.lli), strength);
                break;
            case kQuantityDoppler:
                if (slot.dopplerValid && doppler) {
                    valueField(field, slot.doppler, digitChar(slot.lli), strength);
                }
                break;
            default:
                break;  // signal strength is not a RINEX 2.11 observable here
        }
    }
}

// Codes of each constellation as bit masks, lowest code first.
std::array<uint64_t, 3> codeMasks(const HeaderFields& header) {
    static constexpr uint8_t kSystems[3] = {kSysGps, kSysGlonass, kSysGalileo};
    std::array<uint64_t, 3> masks{};
    for (int i = 0; i < 3; ++i) {
        const int count = obsCodeCount(kSystems[i]);
        for (ObsCode code : header.obsKinds[static_cast<size_t>(i)]) {
            if (code >= 0 && code < count) masks[static_cast<size_t>(i)] |= uint64_t(1) << code;
        }
    }
    return masks;
}

void put2(char* out, int value) {  // "%2d" of 0..99
    out[0] = value >= 10 ? static_cast<char>('0' + value / 10) : ' ';
    out[1] = static_cast<char>('0' + value % 10);
}

void put3(char* out, int value) {  // "%3d" of 0..999
    out[0] = value >= 100 ? static_cast<char>('0' + value / 100) : ' ';
    out[1] = value >= 10 ? static_cast<char>('0' + value / 10 % 10) : ' ';
    out[2] = static_cast<char>('0' + value % 10);
}

constexpr int kEpochHead = 32;
constexpr int kSatsPerEpochLine = 12;

void writeEpochLines(OutputFile& file, const EpochListing& listing) {
    char line[1 + kEpochHead + 3 * kSatsPerEpochLine];
    line[0] = '\n';
    char* head = line + 1;
    const CalendarTime& t = listing.time;
    // "%3.2d%3d%3d%3d%3d%11.7lf%3d%3d"
    const int year = t.year % 100;
    head[0] = ' ';
    head[1] = static_cast<char>('0' + year / 10);
    head[2] = static_cast<char>('0' + year % 10);
    put3(head + 3, t.month);
    put3(head + 6, t.day);
    put3(head + 9, t.hour);
    put3(head + 12, t.minute);
    if (!formatFixed(head + 15, 11, 7, t.second)) std::memset(head + 15, ' ', 11);
    put3(head + 26, 0);
    put3(head + 29, listing.count);
    for (int first = 0; first < listing.count; first += kSatsPerEpochLine) {
        if (first > 0) std::memset(head, ' ', kEpochHead);
        char* p = head + kEpochHead;
        for (int i = first; i < listing.count && i < first + kSatsPerEpochLine; ++i) {
            const EpochListing::Satellite& sat = listing.satellites[static_cast<size_t>(i)];
            p[0] = satSystemPrefix(sat.system);
            put2(p + 1, sat.prn);
            p += 3;
        }
        file.write(std::string_view(line, static_cast<size_t>(p - line)));
    }
}

void writeObservationLines(OutputFile& file, const FieldBuffers& fields) {
    char line[1 + kFieldWidth * 5];
    line[0] = '\n';
    for (int i = 0; i < 5; ++i) {
        std::memcpy(line + 1 + i * kFieldWidth, fields[static_cast<size_t>(i)].data(), kFieldWidth);
    }
    file.write(std::string_view(line, sizeof line));
    for (int i = 5; i < kFieldCount; ++i) {
        std::memcpy(line + 1 + (i - 5) * kFieldWidth, fields[static_cast<size_t>(i)].data(),
                    kFieldWidth);
    }
    file.write(std::string_view(line, 1 + kFieldWidth * 3));
}

}  // namespace

bool isListable(const SatObs& record, const HeaderFields& header, const OutputOptions& options,
                int setIndex) {
    // The two-digit satellite field of both versions.
    if (record.prn < 1 || record.prn > 99) return false;
    const SigObs& primary = record.sig[record.system == kSysGalileo ? 1 : 0];
    if (!primary.rangeValid) return false;
    if (options.ephemerisOnly &&
        !header.ephSats[static_cast<size_t>(setIndex)].contains(record.prn)) {
        return false;
    }
    return true;
}

bool hasListableSatellite(const ObsEpoch& epoch, const HeaderFields& header,
                          const OutputOptions& options) {
    const SatSet* sets[3] = {&epoch.gpsSats, &epoch.gloSats, &epoch.galSats};
    for (int s = 0; s < 3; ++s) {
        for (const SatObs& record : *sets[s]) {
            if (isListable(record, header, options, s)) return true;
        }
    }
    return false;
}

bool writeRinex2ObsHeader(OutputFile* file, const HeaderFields& header,
                          const RinexHeaderRecord& record, const OutputOptions& options) {
    const size_t gps = header.obsSats[kGpsIndex].size();
    const size_t glonass = header.obsSats[kGlonassIndex].size();
    const size_t galileo = header.obsSats[kGalileoIndex].size();
    if (gps + glonass + galileo == 0) return true;
    if (!options.writeRinex2 || !file || !file->isOpen()) return true;

    std::string_view type;
    if (gps > 0) {
        type = glonass == 0 && galileo == 0 ? "G (GPS)    " : "M (MIXED)  ";
    } else if (glonass > 0) {
        type = galileo == 0 ? "R (GLO)    " : "M (MIXED)  ";
    } else {
        type = "E (GAL)    ";
    }

    HeaderLine line;
    fixedField(line, header.rinex2Version, 9, 2);
    line.fill(' ', 11).text("OBSERVATION DATA    ").text(type).fill(' ', 9);
    label(line, "RINEX VERSION / TYPE");
    writeLine(*file, line);

    line.clear();
    textField(line, header.programText, 20);
    textField(line, header.runBy, 20);
    textField(line, header.runDate, 20);
    label(line, "PGM / RUN BY / DATE");
    writeLine(*file, line);

    line.clear();
    textField(line, header.commentText, 60);
    label(line, "COMMENT");
    writeLine(*file, line);

    writeRecord(*file, markerNameRecord(header.markerNameText));
    if (!header.markerNumber.empty()) writeRecord(*file, markerNumberRecord(header.markerNumber));
    writeRecord(*file, observerAgencyRecord(header.observer, header.agency));
    // The identity comes from the log's text lines: any length, any bytes.
    writeRecord(*file, receiverRecord(record.serial, record.type, record.version));
    writeRecord(*file, antennaRecord(header.antennaSerial, header.antennaTypeText));
    // Without a position from the user or the log the record still holds whatever an
    // earlier file left there; zeros say "unknown".
    writeRecord(*file,
                approxPositionRecord(record.positionValid
                                         ? XyzMetres{record.approxX, record.approxY, record.approxZ}
                                         : XyzMetres{}));
    writeRecord(*file, antennaDeltaRecord(header.antennaDeltaH, header.antennaDeltaE,
                                          header.antennaDeltaN));

    line.clear();
    line.integer(header.wavelengthL1, 6).integer(header.wavelengthL2, 6).fill(' ', 48);
    label(line, "WAVELENGTH FACT L1/2");
    writeLine(*file, line);

    line.clear();
    line.integer(8, 6);
    for (std::string_view obsType : {"C1", "C2", "L1", "L2", "P2", "P1", "D1", "D2"}) {
        line.fill(' ', 4).text(obsType);
    }
    line.fill(' ', 6);
    label(line, "# / TYPES OF OBSERV");
    writeLine(*file, line);

    if (header.interval > 0) {  // optional: left out when no spacing is known
        line.clear();
        fixedField(line, header.interval, 10, 3);
        line.fill(' ', 50);
        label(line, "INTERVAL");
        writeLine(*file, line);
    }

    line.clear();
    epochLine(line, header.firstEpoch);
    label(line, "TIME OF FIRST OBS");
    writeLine(*file, line);

    line.clear();
    epochLine(line, header.lastEpoch);
    label(line, "TIME OF LAST OBS");
    writeLine(*file, line);

    line.clear();
    line.fill(' ', 60);
    label(line, "END OF HEADER");
    writeLine(*file, line, false);
    return file->ok();
}

bool writeRinex2ObsEpoch(OutputFile* file, const HeaderFields& header, ObsEpoch& epoch,
                         const OutputOptions& options, EpochListing& listing) {
    listing.count = 0;
    SatSet* sets[3] = {&epoch.gpsSats, &epoch.gloSats, &epoch.galSats};
    for (int s = 0; s < 3 && listing.count < EpochListing::kMaxSatellites; ++s) {
        for (const SatObs& record : *sets[s]) {
            if (listing.count == EpochListing::kMaxSatellites) break;
            if (!isListable(record, header, options, s)) continue;
            listing.satellites[static_cast<size_t>(listing.count++)] = {record.system, record.prn};
        }
    }
    if (listing.count == 0) return false;
    if (!gpsToCalendar(epoch.week, epoch.tow, &listing.time, options.referenceWeek)) {
        listing.count = 0;
        return false;
    }

    OutputFile* out = options.writeRinex2 && file && file->isOpen() ? file : nullptr;
    if (out) writeEpochLines(*out, listing);

    const std::array<uint64_t, 3> masks = codeMasks(header);
    const int64_t epochIndex = epoch.locks.nextEpoch();
    FieldBuffers fields;
    for (int i = 0; i < listing.count; ++i) {
        const EpochListing::Satellite& sat = listing.satellites[static_cast<size_t>(i)];
        SatObs* record = epoch.find(sat.system, sat.prn);
        if (!record) continue;  // cannot happen: listed from the same sets
        const size_t index = sat.system == kSysGps       ? kGpsIndex
                             : sat.system == kSysGlonass ? kGlonassIndex
                                                         : kGalileoIndex;
        if (out) {
            for (auto& field : fields) field.fill(' ');
        }
        processSatellite(*record, masks[index], epochIndex, options.outputDoppler, epoch.locks,
                         out ? &fields : nullptr);
        if (out) writeObservationLines(*out, fields);
    }
    return true;
}

bool finishRinex2ObsFile(OutputFile& file) {
    if (file.isOpen() && file.lastChar() != '\0' && file.lastChar() != '\n') file.put('\n');
    return file.ok();
}

}  // namespace obsforge
