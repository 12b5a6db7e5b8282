#include "engine/conversion_observer.h"

namespace obsforge {

namespace {

// Whether the records hold every satellite of the epoch and every signal measured.
bool writtenWhole(const EpochListing& listing, const ObsEpoch& epoch, const Rinex3ObsTypes& types,
                  const OutputOptions& options) {
    if (size_t(listing.count) != epoch.gpsSats.size() + epoch.gloSats.size() + epoch.galSats.size())
        return false;
    for (const SatSet* set : {&epoch.gpsSats, &epoch.gloSats, &epoch.galSats}) {
        for (const SatObs& record : *set) {
            for (int slot = 0; slot < record.slots(); ++slot)
                if (record.sig[size_t(slot)].measured() &&
                    !rinex3SlotListed(record.system, slot, types, options))
                    return false;
        }
    }
    return true;
}

}  // namespace

const ObsEpoch& writtenPart(const EpochListing& listing, const ObsEpoch& epoch,
                            const Rinex3ObsTypes& types, const OutputOptions& options,
                            ObsEpoch& written) {
    if (writtenWhole(listing, epoch, types, options)) return epoch;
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
    return written;
}

}  // namespace obsforge
