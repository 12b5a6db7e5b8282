#include "rinex2/rinex2_nav.h"

#include <cmath>

#include "rinex2/line_builder.h"

namespace obsforge {

namespace {

// Room for an 80-column line, its line feed and any over-wide number.
using Line = LineBuilder<128>;

constexpr double kHalfWeek = 302400.0;

FieldText field(double value, bool fortranD) {
    FieldText f;
    formatFractionD19(value, f, fortranD);  // a refused value stays empty: blanks
    return f;
}

FieldText scientific(double value, int width, int precision, bool fortranD) {
    FieldText f;
    formatScientificD(value, f, width, precision, fortranD);
    return f;
}

// The clock line and the first four broadcast-orbit lines: the Keplerian elements sit
// in the same places for GPS and Galileo, only the issue of data has its own name.
template <typename KeplerRecord>
void keplerFields(const KeplerRecord& r, double issueOfData, bool d, NavRecordFields& out) {
    out.clock = {field(r.af0, d), field(r.af1, d), field(r.af2, d)};
    out.orbit[0] = {field(issueOfData, d), field(r.crs, d), field(r.deltaN, d), field(r.m0, d)};
    out.orbit[1] = {field(r.cuc, d), field(r.e, d), field(r.cus, d), field(r.sqrtA, d)};
    out.orbit[2] = {field(r.toe, d), field(r.cic, d), field(r.omega0, d), field(r.cis, d)};
    out.orbit[3] = {field(r.i0, d), field(r.crc, d), field(r.omega, d), field(r.omegaDot, d)};
}

// Week correction of a time of week against the transmission time in the same week.
int weekShift(double timeOfWeek, double transmitTime) {
    const double d = timeOfWeek - transmitTime;
    if (d < -kHalfWeek) return 1;
    if (d > kHalfWeek) return -1;
    return 0;
}

void emit(OutputFile& file, const Line& line) {
    file.write(line.view());
}

void programLine(OutputFile& file, const HeaderFields& header) {
    Line line;
    line.leftCut(header.programText, 20)
        .leftCut(header.runBy, 20)
        .leftCut(header.runDate, 20)
        .text("PGM / RUN BY / DATE \n");
    emit(file, line);
    line.clear();
    line.leftCut(header.commentText, 60).text("COMMENT             \n");
    emit(file, line);
}

void leapSecondsLine(OutputFile& file, const HeaderFields& header) {
    Line line;
    line.integer(header.leapSeconds, 6).fill(' ', 54).text("LEAP SECONDS        \n");
    emit(file, line);
}

void endOfHeader(OutputFile& file) {
    Line line;
    line.fill(' ', 60).text("END OF HEADER");
    emit(file, line);
}

// The GPS and Galileo headers differ only in their first line.
bool writeGpsStyleHeader(OutputFile& file, const HeaderFields& header,
                         const NavWriteOptions& options, bool galileo) {
    Line line;
    line.fixed(header.rinex2Version, 9, 2).fill(' ', 11);
    if (galileo) {
        // Column 41 carries the satellite system, where readers look for it.
        line.text("N: E GALILEO    ").fill(' ', 4).put('E').fill(' ', 19);
    } else {
        line.text("N: GPS NAV DATA ").fill(' ', 24);
    }
    line.text("RINEX VERSION / TYPE\n");
    emit(file, line);
    programLine(file, header);

    const auto ionLine = [&](const std::array<double, 4>& values, std::string_view label) {
        Line l;
        l.fill(' ', 2);
        for (double v : values) l.right(scientific(v, 12, 4, options.fortranD).view(), 12);
        l.fill(' ', 10).text(label);
        emit(file, l);
    };
    ionLine(header.ionoAlpha, "ION ALPHA           \n");
    ionLine(header.ionoBeta, "ION BETA            \n");

    line.clear();
    line.fill(' ', 3)
        .right(scientific(header.utcA0, 19, 12, options.fortranD).view(), 19)
        .right(scientific(header.utcA1, 19, 12, options.fortranD).view(), 19)
        .integer(header.utcRefTime, 9)
        .integer(header.utcRefWeek, 9)
        .text(" DELTA-UTC: A0,A1,T,W\n");
    emit(file, line);
    leapSecondsLine(file, header);
    endOfHeader(file);
    return file.ok();
}

}  // namespace

double galileoSisaMetres(int index) {
    // Exact decimal steps, divided once so that each value is the nearest double.
    if (index < 0) return -1.0;
    if (index <= 49) return index / 100.0;
    if (index <= 74) return (50 + (index - 50) * 2) / 100.0;
    if (index <= 99) return (100 + (index - 75) * 4) / 100.0;
    if (index <= 125) return (200 + (index - 100) * 16) / 100.0;
    return -1.0;
}

double glonassRefTime(double messageTime, int leapSeconds, int tb, int& week) {
    const int c = tb - 10800 + leapSeconds;  // Moscow time of day to GPS time of day
    int day;
    if (c < 0) {
        day = static_cast<int>(messageTime / 86400.0 + 0.5);
        if (day == 0) {
            week -= 1;
            day = 7;
        }
    } else {
        day = static_cast<int>(messageTime / 86400.0);
    }
    return day * 86400.0 + c;
}

bool makeGpsNavFields(int prn, const GpsNavRecord& r, const NavWriteOptions& options,
                      NavRecordFields& out) {
    if (r.week <= 0) return false;
    const int week = widenWeek(r.week, options.referenceWeek);
    // The subframes carry the week of transmission; toc and toe may lie in the next (or
    // previous) week, and the transmission time is given against the week printed.
    const int tocWeek = week + weekShift(r.toc, r.transmitTime);
    const int toeWeek = week + weekShift(r.toe, r.transmitTime);
    const double transmitTime = r.transmitTime - (toeWeek - week) * kSecondsPerWeek;

    out = NavRecordFields{};
    if (!gpsToCalendar(tocWeek, r.toc, &out.epoch, options.referenceWeek)) return false;
    out.system = 'G';
    out.satellite = prn;
    out.orbitLines = 7;
    const bool d = options.fortranD;
    keplerFields(r, r.iode, d, out);
    out.orbit[4] = {field(r.idot, d), field(r.l2Codes, d), field(toeWeek, d), field(r.l2PFlag, d)};
    out.orbit[5] = {field(r.svAccuracy, d), field(r.svHealthBits, d), field(r.tgd, d),
                    field(r.iodc, d)};
    out.orbit[6] = {field(transmitTime, d), field(4.0, d), FieldText{}, FieldText{}};
    return true;
}

bool makeGalNavFields(int prn, const GalileoNavRecord& r, const NavWriteOptions& options,
                      NavRecordFields& out) {
    const int week = r.week + 1024;  // Galileo week 0 is GPS week 1024
    if (week <= 0) return false;
    const int fullWeek = widenWeek(week, options.referenceWeek);

    // The decoder dated the week against toe; give the transmission time in that week.
    double transmitTime = r.transmitTow;
    const double d0 = static_cast<double>(r.transmitTow) - std::trunc(r.toe);
    if (d0 >= kHalfWeek + 1) transmitTime -= kSecondsPerWeek;
    if (d0 < -kHalfWeek) transmitTime += kSecondsPerWeek;

    // RINEX health bits: E1-B DVS 0, E1-B HS 1-2, E5b DVS 6, E5b HS 7-8.
    static constexpr int kHealthValue[6] = {1, 64, 2, 4, 128, 256};
    int health = 0;
    for (int bit = 0; bit < 6; ++bit) {
        if (r.healthBits & (1 << bit)) health += kHealthValue[bit];
    }

    out = NavRecordFields{};
    if (!gpsToCalendar(week, r.toc, &out.epoch, options.referenceWeek)) return false;
    out.system = 'E';
    out.satellite = prn;
    out.orbitLines = 7;
    const bool d = options.fortranD;
    keplerFields(r, r.iodNav, d, out);
    out.orbit[4] = {field(r.idot, d), field(513, d), field(fullWeek, d), FieldText{}};
    out.orbit[5] = {field(galileoSisaMetres(r.sisa), d), field(health, d), field(r.bgdE5a, d),
                    field(r.bgdE5b, d)};
    out.orbit[6] = {field(transmitTime, d), FieldText{}, FieldText{}, FieldText{}};
    return true;
}

bool makeGloNavFields(int slot, const GlonassNavRecord& r, const HeaderFields& header,
                      const NavWriteOptions& options, NavRecordFields& out) {
    int week = r.week;
    // The leap seconds added to reach GPS time are taken off again: the epoch is tb in UTC.
    double t = glonassRefTime(r.messageTime, header.leapSeconds, r.tb, week) - header.leapSeconds;
    if (t < 0) {
        t += kSecondsPerWeek;
        week -= 1;
    }
    out = NavRecordFields{};
    if (!gpsToCalendar(week, t, &out.epoch, options.referenceWeek)) return false;
    out.system = 'R';
    out.satellite = slot;
    out.orbitLines = 3;
    // Slots outside 1..24 have no almanac channel; the ephemeris' own one stands in.
    const int channel = slot >= 1 && slot <= 24 ? header.gloFreqChannel[slot - 1] : r.channel;
    const bool d = options.fortranD;
    out.clock = {field(-r.tauN, d), field(r.gammaN, d), field(r.tk, d)};
    out.orbit[0] = {field(r.x * 0.001, d), field(r.vx * 0.001, d), field(r.ax * 0.001, d),
                    field(r.healthy == 0 ? 1 : 0, d)};
    out.orbit[1] = {field(r.y * 0.001, d), field(r.vy * 0.001, d), field(r.ay * 0.001, d),
                    field(channel, d)};
    out.orbit[2] = {field(r.z * 0.001, d), field(r.vz * 0.001, d), field(r.az * 0.001, d),
                    field(r.en, d)};
    return true;
}

bool writeRinex2GpsNavHeader(OutputFile& file, const HeaderFields& header,
                             const NavWriteOptions& options) {
    return writeGpsStyleHeader(file, header, options, false);
}

bool writeRinex2GalNavHeader(OutputFile& file, const HeaderFields& header,
                             const NavWriteOptions& options) {
    return writeGpsStyleHeader(file, header, options, true);
}

bool writeRinex2GloNavHeader(OutputFile& file, const HeaderFields& header,
                             const NavWriteOptions& options) {
    Line line;
    line.fixed(header.rinex2Version, 9, 2)
        .fill(' ', 11)
        .text("G: GLONASS NAV DATA ")
        .fill(' ', 20)
        .text("RINEX VERSION / TYPE\n");
    emit(file, line);
    programLine(file, header);
    line.clear();
    line.integer(header.firstEpoch.year, 6)
        .integer(header.firstEpoch.month, 6)
        .integer(header.firstEpoch.day, 6)
        .fill(' ', 3)
        .right(field(-header.gloTimeCorrection, options.fortranD).view(), 19)
        .fill(' ', 20)
        .text("CORR TO SYSTEM TIME \n");
    emit(file, line);
    leapSecondsLine(file, header);
    endOfHeader(file);
    return file.ok();
}

bool writeRinex2NavRecord(OutputFile& file, const NavRecordFields& f) {
    Line line;
    const CalendarTime& t = f.epoch;
    line.put('\n')
        .integer(f.satellite, 2)
        .integer(t.year % 100, 3, 2)
        .integer(t.month, 3)
        .integer(t.day, 3)
        .integer(t.hour, 3)
        .integer(t.minute, 3)
        .fixed(t.second, 5, 1);
    for (const FieldText& c : f.clock) line.right(c.view(), 19);
    emit(file, line);
    for (int i = 0; i < f.orbitLines && i < NavRecordFields::kMaxOrbitLines; ++i) {
        line.clear();
        line.text("\n   ");
        for (const FieldText& c : f.orbit[i]) line.right(c.view(), 19);
        emit(file, line);
    }
    return file.ok();
}

bool writeRinex2GpsNavRecord(OutputFile& file, int prn, const GpsNavRecord& record,
                             const NavWriteOptions& options) {
    NavRecordFields fields;
    return makeGpsNavFields(prn, record, options, fields) && writeRinex2NavRecord(file, fields);
}

bool writeRinex2GalNavRecord(OutputFile& file, int prn, const GalileoNavRecord& record,
                             const NavWriteOptions& options) {
    NavRecordFields fields;
    return makeGalNavFields(prn, record, options, fields) && writeRinex2NavRecord(file, fields);
}

bool writeRinex2GloNavRecord(OutputFile& file, int slot, const GlonassNavRecord& record,
                             const HeaderFields& header, const NavWriteOptions& options) {
    NavRecordFields fields;
    return makeGloNavFields(slot, record, header, options, fields) &&
           writeRinex2NavRecord(file, fields);
}

bool finishRinex2NavFile(OutputFile& file) {
    if (file.lastChar() != '\n') file.put('\n');
    return file.ok();
}

std::string rinex3LeapSecondsText(int leapSeconds) {
    LineBuilder<16> text;
    text.integer(static_cast<unsigned>(leapSeconds), 6);
    return std::string(text.view());
}

}  // namespace obsforge
