/*
 * Keeps the satellites of each system in a fixed table of 256 records with a presence bitmap, and
 * maps observable codes to signal slots and back. SatSet adds a record through findOrAdd, which
 * resets any stale storage. Its erase, clear and purge only drop presence bits, so the storage is
 * reused. ObsEpoch sends each call to its GPS, GLONASS or Galileo set and gives null or false for
 * other systems. beginEpoch clears the per-epoch flags, and purge later drops the satellites left
 * unmeasured.
 */
#include "epoch/obs_epoch.h"

namespace obsforge {

char satSystemPrefix(uint8_t system) {
    static constexpr char kPrefix[] = {'G', 'R', 'S', 'C', 'E', 'J'};
    // The brace list has no terminator, so sizeof is 6: system 4 gives 'E', and 6 or above gives
    // '?'.
    return system < sizeof kPrefix ? kPrefix[system] : '?';
}

SatSet::SatSet(uint8_t system) : system_(system), records_(new SatObs[kPrnCount]) {}

SatSet::SatSet(const SatSet& other)
    : system_(other.system_),
      count_(other.count_),
      present_(other.present_),
      records_(new SatObs[kPrnCount]) {
    // Only present records are copied. The other entries of the new storage stay default until
    // findOrAdd overwrites them.
    for (const SatObs& record : other) records_[record.prn] = record;
}

SatSet& SatSet::operator=(const SatSet& other) {
    if (this != &other) {
        system_ = other.system_;
        count_ = other.count_;
        present_ = other.present_;
        // Entries absent from `other` keep this set's old contents, but they can't be reached
        // while their presence bits are clear.
        for (const SatObs& record : other) records_[record.prn] = record;
    }
    return *this;
}

bool SatSet::replace(const SatObs& record) {
    if (record.system != system_) return false;
    findOrAdd(record.prn) = record;
    return true;
}

void SatSet::erase(uint8_t prn) {
    // Returning early for an absent prn keeps count_ from dropping twice.
    if (!contains(prn)) return;
    // prn >> 6 picks the 64-bit word and prn & 63 the bit: prn 70 is word 1, bit 6.
    present_[prn >> 6] &= ~(uint64_t(1) << (prn & 63));
    --count_;
}

void SatSet::clear() {
    present_.fill(0);
    count_ = 0;
}

void SatSet::clearEpochFlags() {
    const int slots = slotCount(system_);
    for (SatObs& record : *this) {
        for (int i = 0; i < slots; ++i) record.sig[i].clearFlags();
    }
}

void SatSet::purgeUnmeasured() {
    for (SatObs& record : *this) {
        // Erasing only clears the record's presence bit, which the iterator has
        // already passed.
        if (!record.measured()) erase(record.prn);
    }
}

LockMark* LockHistory::mark(uint8_t system, uint8_t prn, int slot) {
    const int index = system == kSysGps       ? 0
                      : system == kSysGlonass ? 1
                      : system == kSysGalileo ? 2
                                              : -1;
    if (index < 0 || slot < 0 || slot >= slotCount(system)) return nullptr;
    // Table laid out as system, then prn, then slot: Galileo (index 2), prn 5, slot 3 gives
    // (2*256+5)*9+3 = 4656, inside the 6912 marks.
    return &marks_[(size_t(index) * 256 + prn) * kMaxSlots + size_t(slot)];
}

void ObsEpoch::reset() {
    week = 0;
    tow = 0;
    usable = false;
    gpsSats.clear();
    gloSats.clear();
    galSats.clear();
    locks.clear();
}

void ObsEpoch::beginEpoch(uint16_t newWeek, double newTow) {
    week = newWeek;
    tow = newTow;
    usable = false;
    gpsSats.clearEpochFlags();
    gloSats.clearEpochFlags();
    galSats.clearEpochFlags();
}

SatObs* ObsEpoch::find(uint8_t system, uint8_t prn) {
    SatSet* set = sats(system);
    return set ? set->find(prn) : nullptr;
}

const SatObs* ObsEpoch::find(uint8_t system, uint8_t prn) const {
    const SatSet* set = sats(system);
    return set ? set->find(prn) : nullptr;
}

bool ObsEpoch::replace(const SatObs& record) {
    SatSet* set = sats(record.system);
    return set && set->replace(record);
}

void ObsEpoch::purge() {
    gpsSats.purgeUnmeasured();
    gloSats.purgeUnmeasured();
    galSats.purgeUnmeasured();
}

ObsCode obsCodeOf(uint8_t system, int slot, int quantity) {
    const int group = slotToGroup(system, slot);
    if (group < 0 || quantity < 0 || quantity > kQuantityStrength) return -1;
    // Galileo slot 2 is group 3, so its phase (quantity 1) is code 4*3+1 = 13.
    return 4 * group + quantity;
}

int obsCodeSlot(uint8_t system, ObsCode code) {
    if (code < 0 || code >= obsCodeCount(system)) return -1;
    // The range check keeps obsCodeGroup in bounds: Galileo code 13 is group 3, which maps back to
    // slot 2.
    return groupToSlot(system, obsCodeGroup(code));
}

}  // namespace obsforge
