#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace obsforge {

class CVelaMEAS1B;

// Satellite system codes shared by the epoch record and the RINEX writers. They
// are not the constellation numbers of the measurement messages.
enum SatSystem : uint8_t {
    kSysGps = 0,
    kSysGlonass = 1,
    kSysSbas = 2,
    kSysBeidou = 3,
    kSysGalileo = 4,
    kSysQzss = 5,
};

// RINEX 2.11 satellite prefix of a system ('G', 'R', 'S', 'C', 'E', 'J'); '?' otherwise.
char satSystemPrefix(uint8_t system);

inline constexpr int kGpsSlots = 9;
inline constexpr int kGlonassSlots = 4;
inline constexpr int kGalileoSlots = 7;
inline constexpr int kMaxSlots = 9;

// Signal slots of a system: 9 GPS, 4 GLONASS, 7 Galileo, 0 for the others.
// Inline, as the slot helpers below: they run for every signal of every epoch.
constexpr int slotCount(uint8_t system) {
    return system == kSysGps       ? kGpsSlots
           : system == kSysGlonass ? kGlonassSlots
           : system == kSysGalileo ? kGalileoSlots
                                   : 0;
}

// One signal slot of one satellite.
struct SigObs {
    bool selected = false;  // only ever set in a writer's working copy
    bool rangeValid = false;
    bool pRangeValid = false;
    bool phaseValid = false;
    bool dopplerValid = false;
    bool snrValid = false;
    double range = 0;    // metres, first code position
    double pRange = 0;   // metres, second code position
    double phase = 0;    // cycles
    double doppler = 0;  // Hz
    int32_t lli = 0;
    uint16_t lockCount = 0;
    uint8_t rangeSsi = 0;
    double rangeCn0 = 0;
    uint8_t pSsi = 0;
    double pCn0 = 0;

    // Any observable measured in the current epoch; strength alone does not count.
    bool measured() const { return rangeValid || pRangeValid || phaseValid || dopplerValid; }
    void clearFlags() { rangeValid = pRangeValid = phaseValid = dopplerValid = snrValid = false; }
};

// One satellite of one system. Only the first slotCount(system) slots are used.
struct SatObs {
    uint8_t prn = 0;
    uint8_t system = kSysGps;
    std::array<SigObs, kMaxSlots> sig{};

    SatObs() = default;
    SatObs(uint8_t system, uint8_t prn) : prn(prn), system(system) {}

    int slots() const { return slotCount(system); }
    bool measured() const {
        const int n = slots();
        for (int i = 0; i < n; ++i)
            if (sig[size_t(i)].measured()) return true;
        return false;
    }
};

// The satellites of one system, keyed by prn and visited in ascending prn. Every
// possible prn has its storage reserved up front, so the per-epoch work never
// allocates and a lookup is an index.
class SatSet {
  public:
    static constexpr int kPrnCount = 256;

    explicit SatSet(uint8_t system);
    // Copies only; a moved-from set would lose its storage.
    SatSet(const SatSet& other);
    SatSet& operator=(const SatSet& other);

    uint8_t system() const { return system_; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    bool contains(uint8_t prn) const { return (present_[prn >> 6] >> (prn & 63)) & 1; }

    SatObs* find(uint8_t prn) { return contains(prn) ? &records_[prn] : nullptr; }
    const SatObs* find(uint8_t prn) const { return contains(prn) ? &records_[prn] : nullptr; }
    // The record of `prn`, added as a new record (all history zero) when absent.
    SatObs& findOrAdd(uint8_t prn) {
        SatObs& record = records_[prn];
        if (!contains(prn)) {
            // The storage may still hold a record erased earlier; a returning
            // satellite starts afresh.
            record = SatObs(system_, prn);
            present_[prn >> 6] |= uint64_t(1) << (prn & 63);
            ++count_;
        }
        return record;
    }
    // Stores `record` under its prn, replacing any record there. The record's
    // system must be this set's; false (and nothing stored) otherwise.
    bool replace(const SatObs& record);
    void erase(uint8_t prn);
    void clear();

    // Clears the five per-epoch flags of every slot of every record.
    void clearEpochFlags();
    // Erases every record none of whose slots was measured in this epoch.
    void purgeUnmeasured();

    template <typename Record>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SatObs;
        using difference_type = std::ptrdiff_t;
        using pointer = Record*;
        using reference = Record&;

        Iterator() = default;
        Iterator(Record* records, const uint64_t* present, int prn)
            : records_(records), present_(present), prn_(prn) {
            seek(prn);
        }
        Record& operator*() const { return records_[prn_]; }
        Record* operator->() const { return &records_[prn_]; }
        Iterator& operator++() {
            seek(prn_ + 1);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return prn_ == other.prn_; }

      private:
        // Moves to the first present prn at or after `from`.
        void seek(int from) {
            prn_ = kPrnCount;
            for (int word = from >> 6; word < kPrnCount / 64; ++word) {
                uint64_t bits = present_[word];
                if (word == from >> 6) bits &= ~uint64_t(0) << (from & 63);
                if (bits) {
                    prn_ = word * 64 + std::countr_zero(bits);
                    return;
                }
            }
        }

        Record* records_ = nullptr;
        const uint64_t* present_ = nullptr;
        int prn_ = kPrnCount;
    };

    using iterator = Iterator<SatObs>;
    using const_iterator = Iterator<const SatObs>;

    iterator begin() { return iterator(records_.get(), present_.data(), 0); }
    iterator end() { return iterator(records_.get(), present_.data(), kPrnCount); }
    const_iterator begin() const { return const_iterator(records_.get(), present_.data(), 0); }
    const_iterator end() const {
        return const_iterator(records_.get(), present_.data(), kPrnCount);
    }

  private:
    uint8_t system_;
    size_t count_ = 0;
    std::array<uint64_t, kPrnCount / 64> present_{};
    std::unique_ptr<SatObs[]> records_;
};

// A signal's arc goes on over a gap of up to two missing epochs (with half an
// interval to spare for jitter) and ends at a longer one.
inline constexpr int kBridgedEpochs = 2;
constexpr double bridgedSeconds(double interval) {
    return (kBridgedEpochs + 1.5) * interval + 1e-6;
}

// The receiver's lock counter at a signal's last phase written.
struct LockMark {
    bool seen = false;
    uint16_t lockCount = 0;
    int64_t epoch = 0;  // the index of the epoch written with it (LockHistory::nextEpoch)
};

// Loss of lock at a phase with `lockCount` in the epoch written with index
// `epoch`: the counter changed since the signal's last phase in the same arc.
// The arc counts epochs written, not time: it goes on while the signal (or its
// satellite) is missing from at most two epochs written in a row, and across
// any stretch in which the receiver logged no epoch at all.
constexpr bool lockLost(const LockMark& last, uint16_t lockCount, int64_t epoch) {
    return last.seen && epoch - last.epoch <= kBridgedEpochs + 1 && lockCount != last.lockCount;
}

// The last lock counter of every signal of every satellite. Kept apart from the
// satellite records, which go when a satellite is missing for an epoch: a slip
// across such a gap must still be seen.
class LockHistory {
  public:
    LockHistory() : marks_(kMarks) {}

    // Nullptr for a system the epoch does not hold or a slot out of range.
    LockMark* mark(uint8_t system, uint8_t prn, int slot);
    // The index of the epoch the writers take next; each epoch written, or
    // read only for its lock counters, takes one.
    int64_t nextEpoch() { return epochs_++; }
    void clear() {
        std::fill(marks_.begin(), marks_.end(), LockMark{});
        epochs_ = 0;
    }

  private:
    static constexpr size_t kMarks = 3 * 256 * kMaxSlots;
    std::vector<LockMark> marks_;
    int64_t epochs_ = 0;
};

// One measurement epoch. Long-lived: satellite records and their writer history
// carry over from epoch to epoch while the satellite keeps being measured.
struct ObsEpoch {
    uint16_t week = 0;
    double tow = 0;       // seconds of GPS week
    bool usable = false;  // a primary signal was accepted in this epoch
    SatSet gpsSats{kSysGps};
    SatSet gloSats{kSysGlonass};
    SatSet galSats{kSysGalileo};
    // The writers' loss-of-lock history; applying a measurement leaves it alone.
    LockHistory locks;

    // The set of a system; nullptr for systems the epoch does not hold.
    SatSet* sats(uint8_t system) {
        switch (system) {
            case kSysGps:
                return &gpsSats;
            case kSysGlonass:
                return &gloSats;
            case kSysGalileo:
                return &galSats;
            default:
                return nullptr;
        }
    }
    const SatSet* sats(uint8_t system) const { return const_cast<ObsEpoch*>(this)->sats(system); }

    // Time zero, not usable, no satellites, no lock history.
    void reset();
    // Starts an epoch: sets the time, clears `usable` and every slot's flags;
    // values and writer history stay.
    void beginEpoch(uint16_t week, double tow);
    SatObs* find(uint8_t system, uint8_t prn);
    const SatObs* find(uint8_t system, uint8_t prn) const;
    // Stores the record in its system's set, replacing the record of the same
    // key; false for a system the epoch does not hold.
    bool replace(const SatObs& record);
    // Ends an epoch: drops every satellite without a measured slot.
    void purge();
};

// Observable numbering within one system: code = 4 x group + quantity. The
// group is the slot, except that Galileo orders its slots 0, 1, 3, 2, 5, 4, 6
// (I+Q before Q on E5a and E5b).
using ObsCode = int;

enum ObsQuantity : int {
    kQuantityCode = 0,
    kQuantityPhase = 1,
    kQuantityDoppler = 2,
    kQuantityStrength = 3,
};

// Galileo slot of each group and group of each slot: the order is its own inverse.
inline constexpr int kGalileoGroupSlot[kGalileoSlots] = {0, 1, 3, 2, 5, 4, 6};

// Group of a slot and slot of a group; -1 when out of range for the system.
constexpr int slotToGroup(uint8_t system, int slot) {
    if (slot < 0 || slot >= slotCount(system)) return -1;
    return system == kSysGalileo ? kGalileoGroupSlot[slot] : slot;
}
constexpr int groupToSlot(uint8_t system, int group) {
    return slotToGroup(system, group);
}
// Number of codes of a system: 36 GPS, 16 GLONASS, 28 Galileo, 0 otherwise.
constexpr int obsCodeCount(uint8_t system) {
    return 4 * slotCount(system);
}
// Code of a slot's quantity; -1 when the slot or quantity is out of range.
ObsCode obsCodeOf(uint8_t system, int slot, int quantity);
// Slot of a code; -1 when out of range.
int obsCodeSlot(uint8_t system, ObsCode code);
inline int obsCodeGroup(ObsCode code) {
    return code / 4;
}
inline int obsCodeQuantity(ObsCode code) {
    return code % 4;
}

// RINEX signal strength digit 1..9 of a carrier-to-noise density in dB-Hz:
// 1 below 12, then one step per 6 dB-Hz, 9 from 54 on.
inline uint8_t signalStrengthIndex(float cn0) {
    // Range checks on the value itself keep the truncation defined for NaN
    // and infinities.
    if (cn0 >= 54.0f) return 9;
    if (!(cn0 >= 12.0f)) return 1;
    return uint8_t((int(cn0) - 12) / 6 + 2);
}

// Turns one decoded measurement message into the current epoch of `epoch`:
// time tag, accepted signals, satellites kept or dropped, `usable`.
void applyMeasurementMessage(const CVelaMEAS1B& message, ObsEpoch* epoch);

}  // namespace obsforge
