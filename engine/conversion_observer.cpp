/*
 * Picks out of an epoch only the satellites its listing names, so observers see just what the
 * written records hold.
 */
#include "engine/conversion_observer.h"

namespace obsforge {

const ObsEpoch& listedSatellites(const EpochListing& listing, const ObsEpoch& epoch,
                                 ObsEpoch& listed) {
    // Equal counts are taken to mean every satellite is listed, so the epoch is returned without a
    // copy.
    if (size_t(listing.count) == epoch.gpsSats.size() + epoch.gloSats.size() + epoch.galSats.size())
        return epoch;
    listed.week = epoch.week;
    listed.tow = epoch.tow;
    listed.usable = epoch.usable;
    listed.gpsSats.clear();
    listed.gloSats.clear();
    listed.galSats.clear();
    // The loop also stops at kMaxSatellites, so a larger count never reads past the listing's
    // array.
    for (int i = 0; i < listing.count && i < EpochListing::kMaxSatellites; ++i) {
        const EpochListing::Satellite& sat = listing.satellites[size_t(i)];
        const SatObs* record = epoch.find(sat.system, sat.prn);
        SatSet* set = listed.sats(sat.system);
        // A listed satellite the epoch lacks, or whose system has no set, is skipped.
        if (record && set) set->findOrAdd(sat.prn) = *record;
    }
    return listed;
}

}  // namespace obsforge
