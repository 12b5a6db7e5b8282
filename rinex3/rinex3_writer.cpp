/*
 * Names, opens, heads and closes the RINEX 3.04 output files. A file name is the record's prefix,
 * its start time and its period, followed by the data frequency and "_MO.rnx" for observations or
 * a two-letter type code and ".rnx" for navigation, then adjusted for compression. writeObsHeader
 * opens the observation file and writes its whole header from the record and HeaderFields. Its
 * phase-shift lines come from phaseShiftFlags_, which the register methods fill during
 * buildRinex3ObsTypes, so the types must be built before the header is written. closeAll closes
 * every open file and collects the error texts.
 */
#include "rinex3/rinex3_writer.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>

#include "rinex/label_line.h"
#include "rinex/line_builder.h"
#include "rinex/obs_fields.h"
#include "rinex/station_records.h"
#include "rinex3/rinex3_nav.h"

namespace obsforge {

namespace {

constexpr int kGpsFirstFlag = 0;
constexpr int kGloFirstFlag = 9;
constexpr int kGalFirstFlag = 13;
constexpr int kGpsL2LFlag = 4;

// "G L1W": the system letter and the phase code that the observation types list for
// the flag's signal group, so both header records always name the same code.
std::string phaseShiftText(int flag) {
    uint8_t system = kSysGps;
    char letter = 'G';
    int group = flag - kGpsFirstFlag;
    // Flag 14 is Galileo group 1, whose phase code 5 is "L1X", giving "E L1X"; flag 4 gives "G
    // L2L".
    if (flag >= kGalFirstFlag) {
        system = kSysGalileo, letter = 'E', group = flag - kGalFirstFlag;
    } else if (flag >= kGloFirstFlag) {
        system = kSysGlonass, letter = 'R', group = flag - kGloFirstFlag;
    }
    return std::string(1, letter) + " " +
           std::string(rinex3ObsCodeName(system, static_cast<ObsCode>(4 * group + 1)));
}

// One part of a file name: "%<width>s", with anything that could leave the directory
// or break the name replaced.
void appendNamePart(std::string& name, std::string_view part, size_t width) {
    // The part is right-justified by padding on the left; a part longer than the width is kept
    // whole. "ab" with width 3 becomes " ab".
    for (size_t i = part.size(); i < width; ++i) name.push_back(' ');
    for (char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        // Slashes, backslashes, control bytes and DEL each become '_'.
        name.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f ? '_' : c);
    }
}

std::string namePrefix(const RinexHeaderRecord& record) {
    std::string name;
    // The prefix is taken at its own length, the start time in 11 columns and the period in 3,
    // joined by underscores.
    appendNamePart(name, record.fileNamePrefix, 0);
    appendNamePart(name, record.startTimeText, 11);
    name.push_back('_');
    appendNamePart(name, record.filePeriod, 3);
    name.push_back('_');
    return name;
}

}  // namespace

void Rinex3Writer::registerGpsPhase(ObsCode code) {
    // Only phase codes (code % 4 == 1) within the system's range set a flag, and code / 4 is the
    // group: GPS code 17 sets flag 4.
    if (code >= 1 && code <= 33 && code % 4 == 1) phaseShiftFlags_[kGpsFirstFlag + code / 4] = true;
}

void Rinex3Writer::registerGloPhase(ObsCode code) {
    if (code >= 1 && code <= 13 && code % 4 == 1) phaseShiftFlags_[kGloFirstFlag + code / 4] = true;
}

void Rinex3Writer::registerGalPhase(ObsCode code) {
    if (code >= 1 && code <= 25 && code % 4 == 1) phaseShiftFlags_[kGalFirstFlag + code / 4] = true;
}

std::string Rinex3Writer::obsFileName(const RinexHeaderRecord& record,
                                      const OutputCompression& compression) {
    std::string name = namePrefix(record);
    appendNamePart(name, record.dataFrequency, 3);
    name += "_MO.rnx";
    return compressedFileName(name, compression);
}

std::string Rinex3Writer::navFileName(const RinexHeaderRecord& record, std::string_view typeCode,
                                      const OutputCompression& compression) {
    std::string name = namePrefix(record);
    appendNamePart(name, typeCode, 2);
    name += ".rnx";
    return compressedFileName(name, compression);
}

std::string Rinex3Writer::outputPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // A '/' is added only between a non-empty directory and the name; an empty directory gives the
    // bare name.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

bool Rinex3Writer::openFile(Rinex3File kind, std::string_view outputDirectory,
                            const std::string& name, const OutputCompression& compression) {
    // Opening a new observation file clears the dropped state left by the previous one.
    if (kind == Rinex3File::kObservation) obsDropped_ = false;
    const std::string path = outputPath(outputDirectory, name);
    // stageFiles chooses openStaged over open for every kind of file.
    return stageFiles ? file(kind).openStaged(path, compression)
                      : file(kind).open(path, compression);
}

bool Rinex3Writer::openNavFile(Rinex3File kind, const RinexHeaderRecord& record,
                               std::string_view outputDirectory,
                               const OutputCompression& compression) {
    std::string_view code;
    switch (kind) {
        case Rinex3File::kGpsNav:
            code = "GN";
            break;
        case Rinex3File::kGloNav:
            code = "RN";
            break;
        case Rinex3File::kGalNav:
            code = "EN";
            break;
        // The observation kind and any other kind are refused without opening.
        default:
            return false;
    }
    return openFile(kind, outputDirectory, navFileName(record, code, compression), compression);
}

bool Rinex3Writer::writeObsHeader(const RinexHeaderRecord& record, const HeaderFields& header,
                                  std::string_view outputDirectory, const OutputOptions& options,
                                  const std::function<void(const std::string&)>& reportName) {
    const OutputCompression compression = observationCompression(options);
    const std::string name = obsFileName(record, compression);
    // The name is reported before opening, so it is reported even when the open fails.
    if (reportName) reportName(name);
    if (!openFile(Rinex3File::kObservation, outputDirectory, name, compression)) return false;
    OutputFile& out = obsFile();

    LineBuilder<96> first;
    char version[9];
    // A version that does not fit 9 columns is written as blanks.
    if (!formatFixed(version, 9, 2, record.formatVersion)) std::fill_n(version, 9, ' ');
    // 9 + 11 + 20 columns put the system letter at column 40; 19 blanks reach the label at column
    // 60.
    first.text(std::string_view(version, 9))
        .fill(' ', 11)
        .text("OBSERVATION DATA    ")
        .leftCut(headerText(record.systemLetter, 1), 1)
        .fill(' ', 19)
        .text("RINEX VERSION / TYPE\n");
    out.write(first.view());

    const std::string date =
        runDateText.empty() ? rinex3RunDateUtc(std::time(nullptr)) : runDateText;
    LabelLine()
        .at(0, "Obsforge " + programVersion, 20)
        .at(20, record.observerAgency, 20)
        .at(40, date, 20)
        .write(out, "PGM / RUN BY / DATE");
    std::vector<std::string> lines = {markerNameRecord(record.markerName)};
    if (!record.markerNumber.empty()) lines.push_back(markerNumberRecord(record.markerNumber));
    for (const std::string& line :
         {markerTypeRecord(record.markerType),
          observerAgencyRecord({}, record.agency.empty() ? record.observerAgency : record.agency),
          // The identity comes from the log's text lines: any length, any bytes.
          receiverRecord(record.serial, record.type, record.version),
          antennaRecord(record.antennaNumberText, record.antennaModel),
          approxPositionRecord(record.positionValid
                                   ? std::optional<XyzMetres>(
                                         XyzMetres{record.approxX, record.approxY, record.approxZ})
                                   : std::nullopt),
          antennaDeltaRecord(record.antennaHeightM, record.antennaDeltaE, record.antennaDeltaN)})
        lines.push_back(line);
    // The record strings carry no line feed; one is added after each.
    for (const std::string& line : lines) {
        out.write(line);
        out.put('\n');
    }

    static constexpr char kLetters[3] = {'G', 'R', 'E'};
    for (size_t system = 0; system < 3; ++system) {
        const auto& counts = record.typeCounts[system];
        const auto& lines = record.typeLines[system];
        if (counts[0] > 0) {
            LineBuilder<8> head;
            head.put(kLetters[system]).fill(' ', 2);
            // A total above 999 does not fit three columns and is left blank.
            if (counts[0] <= 999) {
                head.integer(counts[0], 3);
            } else {
                head.fill(' ', 3);
            }
            head.put(' ');
            // The first line holds the letter and count in 7 columns and the first types in the
            // next 53.
            LabelLine().at(0, head.view(), 7).at(7, lines[0], 53).write(out, "SYS / # / OBS TYPES");
        }
        // GLONASS has at most 16 types: one continuation line.
        const size_t lastLine = system == kGlonassIndex ? 1 : 3;
        for (size_t i = 1; i <= lastLine; ++i) {
            if (counts[i] > 0) LabelLine().at(7, lines[i], 53).write(out, "SYS / # / OBS TYPES");
        }
    }

    for (int flag = 0; flag < kPhaseShiftFlags; ++flag) {
        if (!phaseShiftFlags_[static_cast<size_t>(flag)]) continue;
        // GPS L2L is checked against the options given here as well, not only those used when the
        // flags were registered.
        if (flag == kGpsL2LFlag && !options.outputFreq2L) continue;
        LabelLine().at(0, phaseShiftText(flag), 5).write(out, "SYS / PHASE SHIFT");
    }

    if (!record.intervalText.empty())
        LabelLine().at(0, record.intervalText, 60).write(out, "INTERVAL");
    LabelLine().at(0, record.firstObsText, 60).write(out, "TIME OF FIRST OBS");
    LabelLine().at(0, record.lastObsText, 60).write(out, "TIME OF LAST OBS");
    LabelLine().at(0, record.satCountText, 6).write(out, "# OF SATELLITES");

    // Mandatory with GLONASS observations: slot and frequency channel of every slot
    // observed, eight to a line.
    std::vector<std::pair<int, int>> slots;
    for (int slot : header.obsSats[kGlonassIndex]) {
        // Slots outside the channel table and channels outside -9..99 are dropped, and the count
        // on the first line covers only the kept slots.
        if (slot < 1 || slot > static_cast<int>(header.gloFreqChannel.size())) continue;
        const int channel = header.gloFreqChannel[static_cast<size_t>(slot - 1)];
        if (channel < -9 || channel > 99) continue;  // not a channel: no I2 text
        slots.emplace_back(slot, channel);
    }
    for (size_t first = 0; first < slots.size(); first += 8) {
        LineBuilder<64> text;
        if (first == 0) {
            text.integer(static_cast<long long>(slots.size()), 3).put(' ');
        } else {
            text.fill(' ', 4);
        }
        // Each entry is 7 columns ("R", slot, blank, channel, blank), so eight entries after the
        // 4-column lead fill 60 columns; ten slots give a line of eight, then a line of two.
        for (size_t i = first; i < slots.size() && i < first + 8; ++i) {
            text.put('R')
                .integer(slots[i].first, 2, 2)
                .put(' ')
                .integer(slots[i].second, 2)
                .put(' ');
        }
        LabelLine().at(0, text.view(), 60).write(out, "GLONASS SLOT / FRQ #");
    }

    // Written in every header, whether or not GLONASS was observed.
    LabelLine().at(0, record.glonassBiasText, 60).write(out, "GLONASS COD/PHS/BIS ");
    LabelLine().at(0, record.signalUnit, 20).write(out, "SIGNAL STRENGTH UNIT");
    LabelLine().write(out, "END OF HEADER");
    return out.ok();
}

bool Rinex3Writer::writeObsLine(std::string_view text, const OutputOptions& options) {
    // true means the line was handed to the file, not that it reached disk; out.ok() is what
    // reports failures.
    if (!obsWritable(options)) return false;
    OutputFile& out = obsFile();
    out.write(text);
    out.put('\n');
    return true;
}

bool Rinex3Writer::closeAll(std::vector<std::string>* errors) {
    bool ok = true;
    for (OutputFile& f : files_) {
        if (!f.isOpen()) continue;
        // A failed close does not stop the others; its error text is collected only when errors is
        // non-null.
        if (!f.close()) {
            ok = false;
            if (errors) errors->push_back(f.errorText());
        }
    }
    obsDropped_ = false;
    return ok;
}

}  // namespace obsforge
