#include "engine/conversion_observer.h"

namespace obsforge {

void writtenPart(const EpochListing& listing, const ObsEpoch& epoch, const Rinex3ObsTypes& types,
                 const OutputOptions& options, ObsEpoch& written) {
    written.week = epoch.week;
    written.tow = epoch.tow;
    written.usable = epoch.usable;
    written.gpsSats.clear();
    written.gloSats.clear();
    written.galSats.clear();
    for (int i = 0; i < listing.count && i < EpochListing::kMaxSatellites; ++i) {
        const EpochListing::Satellite& sat = listing.satellites[size_t(i)];
        const SatObs* record = epoch.find(sat.system, sat.prn);
        SatSet* set = written.sats(sat.system);
        if (!record || !set) continue;
        SatObs& copy = set->findOrAdd(sat.prn);
        copy = *record;
        for (int slot = 0; slot < record->slots(); ++slot)
            if (!rinex3SlotListed(sat.system, slot, types, options))
                copy.sig[size_t(slot)].clearFlags();
    }
}

}  // namespace obsforge
