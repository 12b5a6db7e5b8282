#pragma once

#include "receiver/ephem1b.h"
#include "receiver/gps_time.h"
#include "rinex/header_records.h"
#include "rinex/nav_fields.h"
#include "rinex/output_file.h"

namespace obsforge {

// Headers. Every line but the last ends with a line feed; "END OF HEADER" has none, as
// each record line starts with one. Return file.ok().
bool writeRinex2GpsNavHeader(OutputFile& file, const HeaderFields& header,
                             const NavWriteOptions& options);
bool writeRinex2GalNavHeader(OutputFile& file, const HeaderFields& header,
                             const NavWriteOptions& options);
bool writeRinex2GloNavHeader(OutputFile& file, const HeaderFields& header,
                             const NavWriteOptions& options);

// One record, each line preceded by a line feed. Returns file.ok().
bool writeRinex2NavRecord(OutputFile& file, const NavRecordFields& fields);
// Format and write; false when the record is not written or the file failed.
bool writeRinex2GpsNavRecord(OutputFile& file, int prn, const GpsNavRecord& record,
                             const NavWriteOptions& options);
bool writeRinex2GalNavRecord(OutputFile& file, int prn, const GalileoNavRecord& record,
                             const NavWriteOptions& options);
bool writeRinex2GloNavRecord(OutputFile& file, int slot, const GlonassNavRecord& record,
                             const HeaderFields& header, const NavWriteOptions& options);

// Ends a RINEX 2.11 navigation file with its final line feed (once: a file already
// ending in one is left alone). Call on every way out of the job, the end-time stop
// included, before closing. Returns file.ok().
bool finishRinex2NavFile(OutputFile& file);

}  // namespace obsforge
