#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "epoch/obs_epoch.h"
#include "obsforge/version.h"
#include "rinex/epoch_listing.h"
#include "rinex/header_records.h"
#include "rinex/output_file.h"
#include "rinex/output_options.h"

namespace obsforge {

// The RINEX 3.04 observation types of one file, built from the observables the scan
// pass found. Indices: constellation (GPS, GLONASS, Galileo), then header line.
struct Rinex3ObsTypes {
    static constexpr int kMaxCodes = 36;
    static constexpr int kCodesPerLine = 13;

    // Count 0: the number of types listed for the constellation; count k (1..3): the
    // number of codes on line k. Same shapes as RinexHeaderRecord::typeCounts/typeLines.
    std::array<std::array<int32_t, 4>, 3> counts{};
    // The codes of each line, each followed by one blank.
    std::array<std::array<std::string, 4>, 3>
        lines;  // no "{}": clang 14 crashes on it; the strings start empty anyway
    // Per ObsCode: its group is listed (GPS 36, GLONASS 16, Galileo 28 codes used).
    std::array<std::array<bool, kMaxCodes>, 3> selectFlags{};
};

// Name of an ObsCode ("C1C", "L2W", ...); empty for a code out of range.
std::string_view rinex3ObsCodeName(uint8_t system, ObsCode code);

// The observation types without side effects: each observed signal group is listed
// with its four codes (code, phase, Doppler, strength) in ObsCode order, 13 codes a
// line. GPS group 4 (2L) is listed only with `outputFreq2L`, Galileo group 0 (E1 B)
// only with `outputGalileoE1B`; the GPS 2L group stays selected either way (the epoch
// writer adds the option), the Galileo E1 B group follows its option.
Rinex3ObsTypes makeRinex3ObsTypes(const ObsCodeSets& obsKinds, const OutputOptions& options);

// The four observations of one signal group as a record line gives them (code, phase,
// Doppler, strength): the values printed when present (and within the field's 14
// columns), the phase's loss-of-lock digit and the strength digit of the first three.
struct Rinex3GroupObservations {
    struct Value {
        double value = 0;
        bool present = false;
    };
    std::array<Value, 4> values{};
    int lli = 0;
    int strength = 0;
};
Rinex3GroupObservations rinex3GroupObservations(const SigObs& signal, bool secondPosition,
                                                const OutputOptions& options);
// True for the slots whose values sit in the second position of their record
// (P code ranges and strengths).
inline bool rinex3SecondPosition(uint8_t system, int slot) {
    if (system == kSysGps) return slot == 1 || slot == 5 || slot == 6;
    if (system == kSysGlonass) return slot == 1 || slot == 3;
    return false;
}
// True when a slot of a satellite line is listed in the header of `types`.
bool rinex3SlotListed(uint8_t system, int slot, const Rinex3ObsTypes& types,
                      const OutputOptions& options);
// The slots rinex3SlotListed lists, per system (GPS, GLONASS, Galileo) bit k for
// slot k: worked out once for the loops that run for every signal of every epoch.
using Rinex3ListedSlots = std::array<uint32_t, 3>;
Rinex3ListedSlots rinex3ListedSlots(const Rinex3ObsTypes& types, const OutputOptions& options);

// What kind of RINEX 3.04 file.
enum class Rinex3File { kObservation = 0, kGpsNav = 1, kGloNav = 2, kGalNav = 3 };

// The RINEX 3.04 writer of one conversion: owns the four RINEX 3.04 files, writes the
// observation header and records, names every RINEX 3.04 file. The navigation headers
// and records are written by Rinex3NavWriter into the files this object opens.
//
// Per input file the engine calls, in this order:
//   buildRinex3ObsTypes (right after writeRinex2ObsHeader), fillRinex3Header copies
//   types().counts/lines into the record, writeObsHeader, openNavFile per constellation
//   with ephemerides; per written epoch writeRinex2ObsEpoch then writeObsEpoch;
//   dropObsFile at the end of the output pass; closeAll with the job's clean-up.
class Rinex3Writer {
  public:
    static constexpr int kPhaseShiftFlags = 20;

    // Version text after "Obsforge " in "PGM / RUN BY / DATE".
    std::string programVersion = kVersionText;
    // Date text of "PGM / RUN BY / DATE"; empty: the current UTC time.
    std::string runDateText;
    // Files are opened staged (OutputFile::openStaged) and need a commit.
    bool stageFiles = false;

    Rinex3Writer() = default;
    Rinex3Writer(const Rinex3Writer&) = delete;
    Rinex3Writer& operator=(const Rinex3Writer&) = delete;

    // --- Observation types and phase-shift flags ---------------------------------
    // Builds the types (makeRinex3ObsTypes), keeps them for the epochs, clears the
    // phase-shift flags and registers the phase of every listed group.
    const Rinex3ObsTypes& buildRinex3ObsTypes(const ObsCodeSets& obsKinds,
                                              const OutputOptions& options);
    const Rinex3ObsTypes& types() const { return types_; }

    void clearPhaseFlags() { phaseShiftFlags_.fill(false); }
    // Sets the flag of a phase ObsCode (4 x group + 1); other codes are ignored.
    void registerGpsPhase(ObsCode code);
    void registerGloPhase(ObsCode code);
    void registerGalPhase(ObsCode code);
    const std::array<bool, kPhaseShiftFlags>& phaseShiftFlags() const { return phaseShiftFlags_; }

    // --- Names -------------------------------------------------------------------
    // ABCD12USA_R_20210450000_01D_30S_MO.rnx; ABCD12USA_R_20210450000_01D_GN.rnx. A
    // path separator or control character in a part becomes "_", so a name never
    // leaves the output directory.
    // With a compression, the name of the file as stored (".crx", ".gz").
    static std::string obsFileName(const RinexHeaderRecord& record,
                                   const OutputCompression& compression = {});
    static std::string navFileName(const RinexHeaderRecord& record, std::string_view typeCode,
                                   const OutputCompression& compression = {});
    // The directory and the name joined by "/" (none added when the directory ends
    // with one); nothing is cut.
    static std::string outputPath(std::string_view directory, std::string_view name);

    // --- Observation file --------------------------------------------------------
    // Names the observation file, reports the name through `reportName` (message
    // 1030) before trying to create it, creates it in `outputDirectory` and writes the
    // whole header. False when the file cannot be created (obsFile().errorText() says
    // why) or a write failed. `header` gives the GLONASS slots observed and their
    // frequency channels; `options` the 2L choice for the phase-shift lines.
    bool writeObsHeader(const RinexHeaderRecord& record, const HeaderFields& header,
                        std::string_view outputDirectory, const OutputOptions& options,
                        const std::function<void(const std::string&)>& reportName = {});

    // Writes `text` and a line end to the observation file: only when
    // `options.writeRinex3` is set and the file is open (and not dropped).
    bool writeObsLine(std::string_view text, const OutputOptions& options);

    // One satellite line from a working copy whose `selected` flags mark the slots
    // listed in the header. False, nothing written, when RINEX 3.04 is off or the
    // observation file is not open.
    bool writeGpsSatLine(uint8_t prn, const SatObs& working, const OutputOptions& options);
    bool writeGloSatLine(uint8_t slot, const SatObs& working, const OutputOptions& options);
    bool writeGalSatLine(uint8_t prn, const SatObs& working, const OutputOptions& options);

    // The record of one epoch: the "> ..." line with the listing's time and count, then
    // one satellite line per listed satellite, in listing order, from a working copy of
    // its record in `epoch` with `selected` set for the groups the header lists (GPS 2L
    // also needs `outputFreq2L`, Galileo E1 B `outputGalileoE1B`). Call it after
    // writeRinex2ObsEpoch filled the listing and the loss-of-lock indicators. False when
    // nothing was written.
    bool writeObsEpoch(const EpochListing& listing, const ObsEpoch& epoch,
                       const OutputOptions& options);

    // The signal observations of an epoch's listed satellites: per constellation, the
    // signals with a code measurement in the groups the header lists (one code field
    // each in the satellite lines), whether or not RINEX 3.04 is written.
    std::array<long, 3> signalObservations(const EpochListing& listing, const ObsEpoch& epoch,
                                           const OutputOptions& options) const;

    // Stops writing to the observation file; the file stays open until closeAll.
    void dropObsFile() { obsDropped_ = true; }

    // --- Navigation files --------------------------------------------------------
    // Creates the navigation file of `kind` (kGpsNav "GN", kGloNav "RN", kGalNav "EN")
    // in `outputDirectory`; false when it cannot be created. The headers and records
    // are written into navFile(kind) by Rinex3NavWriter.
    bool openNavFile(Rinex3File kind, const RinexHeaderRecord& record,
                     std::string_view outputDirectory, const OutputCompression& compression = {});

    OutputFile& file(Rinex3File kind) { return files_[static_cast<size_t>(kind)]; }
    const OutputFile& file(Rinex3File kind) const { return files_[static_cast<size_t>(kind)]; }
    OutputFile& obsFile() { return file(Rinex3File::kObservation); }

    // Closes every open file. False when any of them failed on its way (open files
    // only); `errors`, when given, receives one text per failed file.
    bool closeAll(std::vector<std::string>* errors = nullptr);

  private:
    bool obsWritable(const OutputOptions& options) const {
        return options.writeRinex3 && !obsDropped_ && file(Rinex3File::kObservation).isOpen();
    }
    bool writeSatLine(char letter, uint8_t prn, const SatObs& working,
                      const OutputOptions& options);
    bool openFile(Rinex3File kind, std::string_view outputDirectory, const std::string& name,
                  const OutputCompression& compression);

    std::array<bool, kPhaseShiftFlags> phaseShiftFlags_{};
    Rinex3ObsTypes types_;
    std::array<OutputFile, 4> files_;
    bool obsDropped_ = false;
};

}  // namespace obsforge
