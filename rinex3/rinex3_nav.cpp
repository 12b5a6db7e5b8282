#include "rinex3/rinex3_nav.h"

#include <array>
#include <cstring>

#include "rinex/label_line.h"
#include "rinex/line_builder.h"

namespace obsforge {

namespace {

using Line = LineBuilder<128>;

}  // namespace

std::string rinex3RunDateUtc(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    LineBuilder<32> text;
    text.integer(utc.tm_year + 1900, 4, 4)
        .integer(utc.tm_mon + 1, 2, 2)
        .integer(utc.tm_mday, 2, 2)
        .put(' ')
        .integer(utc.tm_hour, 2, 2)
        .integer(utc.tm_min, 2, 2)
        .integer(utc.tm_sec, 2, 2)
        .text(" UTC");
    return std::string(text.view());
}

bool Rinex3NavWriter::writeHeader(OutputFile& file, const RinexHeaderRecord& record,
                                  char system) const {
    Line line;
    line.fixed(record.formatVersion, 9, 2).fill(' ', 11).text("N: GNSS NAV DATA    ");
    switch (system) {
        case 'E':
            line.text("E : GALILEO     ");
            break;
        case 'R':
            line.text("R : GLONASS     ");
            break;
        default:
            line.text("G : GPS         ");
            break;
    }
    line.fill(' ', 4).text("RINEX VERSION / TYPE\n");
    file.write(line.view());

    const std::string date =
        runDateText.empty() ? rinex3RunDateUtc(std::time(nullptr)) : runDateText;
    LabelLine()
        .at(0, "Obsforge " + programVersion)
        .at(20, record.observerAgency)
        .at(40, date)
        .write(file, "PGM / RUN BY / DATE");
    if (system == 'R') LabelLine().at(0, record.leapSecondsText).write(file, "LEAP SECONDS");
    LabelLine().write(file, "END OF HEADER");
    return file.ok();
}

bool Rinex3NavWriter::writeGpsNavHeader(OutputFile& file, const RinexHeaderRecord& record) const {
    return writeHeader(file, record, 'G');
}

bool Rinex3NavWriter::writeGalNavHeader(OutputFile& file, const RinexHeaderRecord& record) const {
    return writeHeader(file, record, 'E');
}

bool Rinex3NavWriter::writeGloNavHeader(OutputFile& file, const RinexHeaderRecord& record) const {
    return writeHeader(file, record, 'R');
}

bool Rinex3NavWriter::writeNavRecord(OutputFile& file, const NavRecordFields& f) const {
    Line line;
    const CalendarTime& t = f.epoch;
    line.put(f.system)
        .integer(f.satellite, 2, 2)
        .put(' ')
        .integer(t.year, 4, 4)
        .put(' ')
        .integer(t.month, 2, 2)
        .put(' ')
        .integer(t.day, 2, 2)
        .put(' ')
        .integer(t.hour, 2, 2)
        .put(' ')
        .integer(t.minute, 2, 2)
        .put(' ')
        .integer(static_cast<int>(t.second), 2, 2);  // whole seconds, truncated
    for (const FieldText& c : f.clock) line.right(c.view(), 19);
    line.put('\n');
    file.write(line.view());
    for (int i = 0; i < f.orbitLines && i < NavRecordFields::kMaxOrbitLines; ++i) {
        line.clear();
        line.fill(' ', 4);
        for (const FieldText& c : f.orbit[i]) line.right(c.view(), 19);
        line.put('\n');
        file.write(line.view());
    }
    return file.ok();
}

}  // namespace obsforge
