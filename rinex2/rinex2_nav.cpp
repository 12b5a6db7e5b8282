/*
 * Writes RINEX 2.11 navigation files for GPS, Galileo and GLONASS as fixed-width LineBuilder lines
 * sent to an OutputFile. Header lines carry their own closing line feed except END OF HEADER, and
 * every record line begins with one, so the writers must be called in order: a header, then
 * records, then finishRinex2NavFile for the final line feed. GPS and Galileo share one header
 * writer, and Galileo records reuse the RINEX 3 layout.
 */
#include "rinex2/rinex2_nav.h"

#include "rinex/line_builder.h"

namespace obsforge {

namespace {

// Room for an 80-column line, its line feed and any over-wide number.
using Line = LineBuilder<128>;

// Adds no line feed of its own: each line's text or its leading put('\n') decides where lines
// break.
void emit(OutputFile& file, const Line& line) {
    file.write(line.view());
}

// Two lines: program, run by and date each cut to 20 columns, then the comment cut to 60; each
// label is blank-padded to 20 before its line feed.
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
    // 6 columns of count plus 54 blanks fill the 60 value columns before the label.
    line.integer(header.leapSeconds, 6).fill(' ', 54).text("LEAP SECONDS        \n");
    emit(file, line);
}

void endOfHeader(OutputFile& file) {
    Line line;
    // No line feed here, because the first record line supplies it.
    line.fill(' ', 60).text("END OF HEADER");
    emit(file, line);
}

// The GPS and Galileo headers differ only in their first line.
bool writeGpsStyleHeader(OutputFile& file, const HeaderFields& header,
                         const NavWriteOptions& options, bool galileo) {
    Line line;
    // 9 columns of version and 11 blanks make 20; the type text then fills columns 21-60. For
    // Galileo: 16 characters, 4 blanks, 'E' in column 41 and 19 blanks, so 60 in all. For GPS: 16
    // plus 24 blanks.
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

    // Ionosphere and UTC values only as the log's almanac gave them: never defaults.
    if (header.ionParamsValid) {
        // Two blanks, four 12-column values and 10 blanks give 60 columns before the label.
        const auto ionLine = [&](const std::array<double, 4>& values, std::string_view label) {
            Line l;
            l.fill(' ', 2);
            for (double v : values)
                l.right(navScientificField(v, 12, 4, options.fortranD).view(), 12);
            l.fill(' ', 10).text(label);
            emit(file, l);
        };
        ionLine(header.ionoAlpha, "ION ALPHA           \n");
        ionLine(header.ionoBeta, "ION BETA            \n");

        // Widths 3 + 19 + 19 + 9 + 9 make 59; the label text starts with a blank, which fills
        // column 60.
        line.clear();
        line.fill(' ', 3)
            .right(navScientificField(header.utcA0, 19, 12, options.fortranD).view(), 19)
            .right(navScientificField(header.utcA1, 19, 12, options.fortranD).view(), 19)
            .integer(header.utcRefTime, 9)
            .integer(header.utcRefWeek, 9)
            .text(" DELTA-UTC: A0,A1,T,W\n");
        emit(file, line);
    }
    leapSecondsLine(file, header);
    endOfHeader(file);
    return file.ok();
}

}  // namespace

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
    // 6 + 6 + 6 + 3 + 19 + 20 = 60 columns; the value written is the negation of
    // gloTimeCorrection.
    if (header.gloTimeCorrectionValid) {  // tau_c only when an almanac carried it
        line.clear();
        line.integer(header.firstEpoch.year, 6)
            .integer(header.firstEpoch.month, 6)
            .integer(header.firstEpoch.day, 6)
            .fill(' ', 3)
            .right(navNumberField(-header.gloTimeCorrection, options.fortranD).view(), 19)
            .fill(' ', 20)
            .text("CORR TO SYSTEM TIME \n");
        emit(file, line);
    }
    leapSecondsLine(file, header);
    endOfHeader(file);
    return file.ok();
}

bool writeRinex2NavRecord(OutputFile& file, const NavRecordFields& f) {
    // Galileo records are taken whole from rinex3NavRecordLines; each text is written after a line
    // feed, without its last character.
    if (f.system == 'E') {
        // No Galileo record layout of its own in RINEX 2.11: readers take the RINEX 3
        // one ("E01 2022 ..."), each line led by its line feed as in every 2.11 file.
        for (const std::string& text : rinex3NavRecordLines(f)) {
            file.put('\n');
            file.write(std::string_view(text).substr(0, text.size() - 1));
        }
        return file.ok();
    }
    Line line;
    const CalendarTime& t = f.epoch;
    // A leading line feed, then the satellite number in 2 columns and the year reduced to two
    // digits (2022 gives 22).
    line.put('\n')
        .integer(f.satellite, 2)
        .integer(t.year % 100, 3, 2)
        .integer(t.month, 3)
        .integer(t.day, 3)
        .integer(t.hour, 3)
        .integer(t.minute, 3)
        .fixed(t.second, 5, 1);
    // GLONASS: the message frame time as the UTC time of day.
    for (size_t i = 0; i < f.clock.size(); ++i) {
        const FieldText& c = f.system == 'R' && i == 2 ? f.frameTimeOfDay : f.clock[i];
        line.right(c.view(), 19);
    }
    emit(file, line);
    // The count is capped by both orbitLines and kMaxOrbitLines, so a larger orbitLines never
    // reads past the orbit array.
    for (int i = 0; i < f.orbitLines && i < NavRecordFields::kMaxOrbitLines; ++i) {
        line.clear();
        line.text("\n   ");
        for (const FieldText& c : f.orbit[size_t(i)]) line.right(c.view(), 19);
        emit(file, line);
    }
    return file.ok();
}

bool writeRinex2GpsNavRecord(OutputFile& file, int prn, const GpsNavRecord& record,
                             const NavWriteOptions& options) {
    NavRecordFields fields;
    // With && nothing is written when the fields cannot be made, and the result is false.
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
    // A file that already ends in a line feed gets nothing, so calling this twice adds one line
    // feed at most.
    if (file.lastChar() != '\n') file.put('\n');
    return file.ok();
}

}  // namespace obsforge
