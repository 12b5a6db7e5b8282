#pragma once

#include "epoch/obs_epoch.h"
#include "receiver/gps_time.h"
#include "rinex/epoch_listing.h"
#include "rinex/header_records.h"
#include "rinex/output_file.h"
#include "rinex/output_options.h"

namespace obsforge {

// Writes the RINEX 2.11 observation header when `options.writeRinex2` is set and `file`
// is given and open. Nothing is written when no constellation has observed satellites.
// The receiver number, type and version come from `record` (the log's identity), the
// approximate position from `record` when its `positionValid` is set, else zeros. Every
// line but "END OF HEADER" ends with a line feed; each record line starts with one.
// Returns false only when the file has recorded a failure.
bool writeRinex2ObsHeader(OutputFile* file, const HeaderFields& header,
                          const RinexHeaderRecord& record, const OutputOptions& options);

// Whether a satellite of the set `setIndex` (GPS, GLONASS, Galileo) gets a line in an
// epoch's record, and whether an epoch has at least one such satellite: the scan pass
// decides with these which epochs and satellites the headers count.
bool isListable(const SatObs& record, const HeaderFields& header, const OutputOptions& options,
                int setIndex);
bool hasListableSatellite(const ObsEpoch& epoch, const HeaderFields& header,
                          const OutputOptions& options);

// Lists the epoch's satellites into `listing` (see EpochListing; a GPS or GLONASS
// satellite needs a code on slot 0, a Galileo one on slot 1; with `ephemerisOnly` it
// also needs an ephemeris in `header.ephSats`; at most 252), updates every listed
// satellite's loss-of-lock history in `epoch`, and writes the RINEX 2.11 record when
// `options.writeRinex2` is set and `file` is given and open. Call it for every epoch
// the output pass keeps, with RINEX 2.11 on or off: the history and the listing are
// needed by the RINEX 3.04 record too.
// Returns false, with `listing.count` 0 and nothing written, when the epoch lists no
// satellite or its time has no calendar date.
bool writeRinex2ObsEpoch(OutputFile* file, const HeaderFields& header, ObsEpoch& epoch,
                         const OutputOptions& options, EpochListing& listing);

// Ends the observation file with its final line feed (the header and every record line
// leave their last line open). A file already ending in a line feed is left alone, so
// calling it twice is harmless. Call it before closing, on every way out of the job.
// Returns file.ok().
bool finishRinex2ObsFile(OutputFile& file);

}  // namespace obsforge
