/*
 * Writes the headers and records of the RINEX 3.04 navigation files for GPS, Galileo and GLONASS.
 * The three public header methods differ only in the system letter they pass to one private
 * writer. That writer emits, in order, the version/type line, the program/run-by/date line, the
 * correction lines the record carries for that system, the leap seconds line and the end marker.
 * Records arrive as lines already built by rinex3NavRecordLines. Write results are not checked one
 * by one: each method returns the file's status at the end.
 */
#include "rinex3/rinex3_nav.h"

#include <array>
#include <cstring>

#include "rinex/label_line.h"
#include "rinex/line_builder.h"

namespace obsforge {

namespace {

using Line = LineBuilder<128>;

// "GPSA" and four D12.4 values.
void ionosphereLine(OutputFile& file, std::string_view type, const std::array<double, 4>& values,
                    bool fortranD) {
    // The type and one blank take 5 columns and the four values 12 each, 53 columns of text in
    // all.
    Line text;
    text.text(type).put(' ');
    for (double v : values) text.right(navScientificField(v, 12, 4, fortranD).view(), 12);
    LabelLine().at(0, text.view()).write(file, "IONOSPHERIC CORR");
}

// "GPUT", a0 (D17.10), a1 (D16.9), reference time (I6) and week (I4).
void timeSystemLine(OutputFile& file, std::string_view type, double a0, double a1,
                    int32_t referenceTime, int32_t referenceWeek, bool fortranD) {
    // The text is 4 + 1 + 17 + 16 + 1 + 6 + 1 + 4 = 50 columns wide.
    Line text;
    text.text(type)
        .put(' ')
        .right(navScientificField(a0, 17, 10, fortranD).view(), 17)
        .right(navScientificField(a1, 16, 9, fortranD).view(), 16)
        .put(' ')
        .integer(referenceTime, 6)
        .put(' ')
        .integer(referenceWeek, 4);
    LabelLine().at(0, text.view()).write(file, "TIME SYSTEM CORR");
}

}  // namespace

std::string rinex3RunDateUtc(std::time_t time) {
    std::tm utc{};
    // gmtime_r breaks the time down in UTC into a local copy; tm_year counts from 1900 and tm_mon
    // from 0, hence the +1900 and +1 below.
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
    // The version sits in 9 columns with two decimals, and 11 blanks bring the type text to column
    // 20. Its 20 characters put the system text at column 40, whose 16 characters plus 4 blanks
    // reach the label at column 60.
    line.fixed(record.formatVersion, 9, 2).fill(' ', 11).text("N: GNSS NAV DATA    ");
    switch (system) {
        case 'E':
            line.text("E : GALILEO     ");
            break;
        case 'R':
            line.text("R : GLONASS     ");
            break;
        // Any letter other than E or R, 'G' included, gets the GPS text.
        default:
            line.text("G : GPS         ");
            break;
    }
    line.fill(' ', 4).text("RINEX VERSION / TYPE\n");
    file.write(line.view());

    // A set runDateText is written as given; only an empty one reads the clock.
    const std::string date =
        runDateText.empty() ? rinex3RunDateUtc(std::time(nullptr)) : runDateText;
    LabelLine()
        .at(0, "Obsforge " + programVersion)
        .at(20, record.observerAgency)
        .at(40, date)
        .write(file, "PGM / RUN BY / DATE");
    const NavCorrections& c = record.corrections;
    // GPSA, GPSB and GPUT go into every header except GLONASS, and only when the record has GPS
    // corrections.
    if (system != 'R' && c.gps) {
        ionosphereLine(file, "GPSA", c.ionoAlpha, fortranD);
        ionosphereLine(file, "GPSB", c.ionoBeta, fortranD);
        timeSystemLine(file, "GPUT", c.utcA0, c.utcA1, c.utcRefTime, c.utcRefWeek, fortranD);
    }
    // GLONASS to UTC: a1, reference time and week are zero by definition.
    if (system == 'R' && c.glonass) timeSystemLine(file, "GLUT", c.glonassToUtc, 0, 0, 0, fortranD);
    LabelLine().at(0, record.leapSecondsText).write(file, "LEAP SECONDS");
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

// Every line is written even after a failure; the status is read once at the end.
bool Rinex3NavWriter::writeNavRecord(OutputFile& file, const NavRecordFields& f) const {
    for (const std::string& line : rinex3NavRecordLines(f)) file.write(line);
    return file.ok();
}

}  // namespace obsforge
