#include "rinex/nav_fields.h"

#include <cmath>

#include "rinex/line_builder.h"

namespace obsforge {

FieldText navNumberField(double value, bool fortranD) {
    FieldText f;
    formatFractionD19(value, f, fortranD);  // a refused value stays empty: blanks
    return f;
}

FieldText navScientificField(double value, int width, int precision, bool fortranD) {
    FieldText f;
    formatScientificD(value, f, width, precision, fortranD);
    return f;
}

namespace {

FieldText field(double value, bool fortranD) {
    return navNumberField(value, fortranD);
}

constexpr double kHalfWeek = 302400.0;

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

double glonassFrameTimeOfWeek(double referenceTimeUtc, int tb, int tk) {
    // tk and tb are GLONASS times of day: the frame started tb - tk before tb, taken
    // across midnight when that is the nearer way.
    int lead = tb - tk;
    if (lead > 43200) lead -= 86400;
    if (lead < -43200) lead += 86400;
    double frameTime = referenceTimeUtc - lead;
    if (frameTime < 0) frameTime += kSecondsPerWeek;
    if (frameTime >= kSecondsPerWeek) frameTime -= kSecondsPerWeek;
    return frameTime;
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
    const double frameTime = glonassFrameTimeOfWeek(t, r.tb, r.tk);
    out.clock = {field(-r.tauN, d), field(r.gammaN, d), field(frameTime, d)};
    out.frameTimeOfDay = field(std::fmod(frameTime, 86400.0), d);
    out.orbit[0] = {field(r.x * 0.001, d), field(r.vx * 0.001, d), field(r.ax * 0.001, d),
                    field(r.healthy == 0 ? 1 : 0, d)};
    out.orbit[1] = {field(r.y * 0.001, d), field(r.vy * 0.001, d), field(r.ay * 0.001, d),
                    field(channel, d)};
    out.orbit[2] = {field(r.z * 0.001, d), field(r.vz * 0.001, d), field(r.az * 0.001, d),
                    field(r.en, d)};
    return true;
}

std::vector<std::string> rinex3NavRecordLines(const NavRecordFields& f) {
    std::vector<std::string> lines;
    LineBuilder<128> line;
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
    lines.emplace_back(line.view());
    for (int i = 0; i < f.orbitLines && i < NavRecordFields::kMaxOrbitLines; ++i) {
        line.clear();
        line.fill(' ', 4);
        for (const FieldText& c : f.orbit[size_t(i)]) line.right(c.view(), 19);
        line.put('\n');
        lines.emplace_back(line.view());
    }
    return lines;
}

std::string rinex3LeapSecondsText(int leapSeconds) {
    LineBuilder<16> text;
    text.integer(static_cast<unsigned>(leapSeconds), 6);
    return std::string(text.view());
}

}  // namespace obsforge
