#pragma once

#include <array>
#include <string>
#include <vector>

#include "epoch/obs_epoch.h"
#include "receiver/ephem1b.h"
#include "rinex/epoch_listing.h"
#include "rinex/header_records.h"
#include "rinex/nav_fields.h"
#include "rinex/output_options.h"
#include "rinex3/rinex3_writer.h"

namespace obsforge {

// The short names a file asks the run for: `stem` (directory, site and day, up
// to the session character) with each of `suffixes` (".21O", ".21N", ...).
// Empty `stem`: the file writes no short names.
struct ShortNameClaim {
    std::string stem;
    std::vector<std::string> suffixes;
};

// What a conversion is about to write, known once the scan pass is done and
// before any output file is opened.
struct OutputPlan {
    const HeaderFields& header;  // first and last epoch, satellites, interval, leap seconds
    const RinexHeaderRecord& rinex3Header;  // receiver, approximate position
    const OutputOptions& options;
    const Rinex3ObsTypes& types;  // the RINEX 3.04 observation types listed
    long epochs;                  // epochs the filter accepted (at most this many are written)
    ShortNameClaim shortNames;
    std::string antennaType;             // as the headers give it
    std::vector<std::string> longPaths;  // the RINEX 3.04 files' whole paths
};

// What the output pass works with, told before its first record.
struct OutputContext {
    int leapSeconds = 0;
    double interval = 0;                             // seconds; 0 when not settled
    bool positionKnown = false;                      // the marker position, else the first solution
    double latitude = 0, longitude = 0, height = 0;  // radians, metres
};

// Sees a conversion's records as they are written, without their text: for
// readers that want the data in memory and for checks that run in the same
// pass (the quality check). Every call comes from the thread that runs the
// conversion.
class ConversionObserver {
  public:
    virtual ~ConversionObserver() = default;
    // False stops the conversion before any file is opened (result: cancelled).
    virtual bool outputPlanned(const OutputPlan&) { return true; }
    // The passes an observer needs; a pass that writes no file is skipped when
    // the observer does not need it.
    virtual bool wantsEpochs() const { return true; }
    virtual bool wantsNavigation() const { return true; }
    // One epoch record: its satellites in listing order, their values in `epoch`.
    virtual void epochWritten(const EpochListing&, const ObsEpoch&) {}
    // One navigation record, as its fields are printed.
    virtual void navigationRecord(const NavRecordFields&) {}
    // Every valid position solution of the scan pass (degrees, metres), for an
    // observer that asks for them; otherwise the pass stops at the first.
    virtual bool wantsPositionSolutions() const { return false; }
    virtual void positionSolution(double /*latitudeDeg*/, double /*longitudeDeg*/,
                                  double /*height*/) {}
    virtual void outputStarted(const OutputContext&) {}
    // Every ephemeris the output pass decodes; for a whole log, all of them come
    // before the epochs.
    virtual void ephemeris(const CVelaEPHEM1B&) {}
};

// The satellites of an epoch its records list: the epoch itself when they are
// all of it (the common case, no copy); otherwise `listed`, filled with those
// (its storage is reused from epoch to epoch).
const ObsEpoch& listedSatellites(const EpochListing& listing, const ObsEpoch& epoch,
                                 ObsEpoch& listed);

// Passes everything on to a check with the quality check's operations; the
// engine stays free of the check itself. The check sees what the files hold:
// the satellites and signals of the records written, nothing the writers leave out.
template <typename Check>
class ForwardingObserver : public ConversionObserver {
  public:
    explicit ForwardingObserver(Check& check) : check_(check) {}
    bool outputPlanned(const OutputPlan& plan) override {
        // Of the satellites listed, the records hold the signals the types list.
        check_.setListedSignals(rinex3ListedSlots(plan.types, plan.options));
        return true;
    }
    bool wantsPositionSolutions() const override { return true; }
    void positionSolution(double latitudeDeg, double longitudeDeg, double height) override {
        check_.addPositionSolution(latitudeDeg, longitudeDeg, height);
    }
    void outputStarted(const OutputContext& context) override {
        check_.setLeapSeconds(context.leapSeconds);
        if (context.interval > 0) check_.setInterval(context.interval);
        if (context.positionKnown)
            check_.setReceiverPosition({context.latitude, context.longitude, context.height});
    }
    void ephemeris(const CVelaEPHEM1B& message) override { check_.addEphemeris(message); }
    void epochWritten(const EpochListing& listing, const ObsEpoch& epoch) override {
        check_.addEpoch(listedSatellites(listing, epoch, listed_));
    }

  private:
    Check& check_;
    ObsEpoch listed_;
};

}  // namespace obsforge
