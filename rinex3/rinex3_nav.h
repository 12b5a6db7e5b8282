#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "obsforge/version.h"
#include "rinex/header_records.h"
#include "rinex/nav_fields.h"
#include "rinex/output_file.h"

namespace obsforge {

// "%04u%02u%02u %02u%02u%02u UTC" of a UTC time, for "PGM / RUN BY / DATE".
std::string rinex3RunDateUtc(std::time_t time);

// The navigation part of the RINEX 3.04 writer: headers and records of the GPS,
// Galileo and GLONASS navigation files. Opening, naming ("GN", "EN", "RN") and closing
// the files belong to the owner of the files.
class Rinex3NavWriter {
  public:
    // Version text after "Obsforge " in "PGM / RUN BY / DATE".
    std::string programVersion = kVersionText;
    // Date text of "PGM / RUN BY / DATE"; empty: the current UTC time.
    std::string runDateText;

    // Exponent letter of the header corrections: D, else E.
    bool fortranD = true;

    // Headers: version/type line, "PGM / RUN BY / DATE", the corrections the log
    // carried ("IONOSPHERIC CORR" GPSA and GPSB, "TIME SYSTEM CORR" GPUT in the GPS and
    // Galileo headers, GLUT in the GLONASS header), "LEAP SECONDS" (`leapSecondsText`
    // of the record), "END OF HEADER". Return file.ok().
    bool writeGpsNavHeader(OutputFile& file, const RinexHeaderRecord& record) const;
    bool writeGalNavHeader(OutputFile& file, const RinexHeaderRecord& record) const;
    bool writeGloNavHeader(OutputFile& file, const RinexHeaderRecord& record) const;

    // One record from the fields the RINEX 2.11 writer formatted, every line followed
    // by a line feed. The system letter comes from the fields. Returns file.ok().
    bool writeNavRecord(OutputFile& file, const NavRecordFields& fields) const;

  private:
    bool writeHeader(OutputFile& file, const RinexHeaderRecord& record, char system) const;
};

}  // namespace obsforge
