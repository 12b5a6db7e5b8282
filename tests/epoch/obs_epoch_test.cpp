/*
 * Checks the observation-epoch model through its public calls. SatSet holds at most one record per
 * prn of its own system and iterates them in ascending prn. ObsEpoch sends each record to its GPS,
 * GLONASS or Galileo set and also keeps week, time of week, a usable flag and a LockHistory. The
 * tests fix what beginEpoch, purge and reset keep or drop, the loss-of-lock rule, slot-to-group
 * and observation-code numbering, the strength digit of a C/N0 value and the one-letter system
 * prefixes.
 */
#include "epoch/obs_epoch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace obsforge {
namespace {

// Flattens a set into its prns in iteration order, so a single vector comparison checks both order
// and membership.
std::vector<int> prnsOf(const SatSet& set) {
    std::vector<int> prns;
    for (const SatObs& record : set) prns.push_back(record.prn);
    return prns;
}

// Builds a GPS record whose only measurement is a valid range in one slot. A valid range is enough
// for purge to keep the satellite.
SatObs gpsWithRange(uint8_t prn, int slot, double range) {
    SatObs record(kSysGps, prn);
    record.sig[slot].rangeValid = true;
    record.sig[slot].range = range;
    return record;
}

TEST(SatSet, IteratesInAscendingPrnOverEveryByte) {
    SatSet set(kSysGps);
    // The prns arrive out of order and include both ends of the byte range and the neighbours of
    // 64 and 128, so the sorted result checks ordering across all 256 values, not only small ones.
    for (int prn : {10, 2, 255, 64, 0, 63, 128, 65}) {
        // The stored range is the prn times 1.5, so the record found for 255 can be shown to carry
        // its own value of 382.5.
        ASSERT_TRUE(set.replace(gpsWithRange(uint8_t(prn), 0, prn * 1.5)));
    }
    EXPECT_EQ(prnsOf(set), (std::vector<int>{0, 2, 10, 63, 64, 65, 128, 255}));
    EXPECT_EQ(set.size(), 8u);
    ASSERT_NE(set.find(255), nullptr);
    EXPECT_EQ(set.find(255)->sig[0].range, 255 * 1.5);
    EXPECT_EQ(set.find(3), nullptr);

    // Erasing the smallest prn and one from the middle removes both from iteration and from size.
    set.erase(64);
    set.erase(0);
    set.erase(3);  // absent: no effect
    EXPECT_EQ(prnsOf(set), (std::vector<int>{2, 10, 63, 65, 128, 255}));
    EXPECT_EQ(set.size(), 6u);

    set.clear();
    EXPECT_TRUE(set.empty());
    // After clear, begin equals end, so a range loop over the set runs zero times.
    EXPECT_EQ(set.begin(), set.end());
}

TEST(SatSet, ReplaceKeepsOneRecordPerKeyAndOnlyItsOwnSystem) {
    SatSet set(kSysGalileo);
    SatObs first(kSysGalileo, 7);
    first.sig[1].range = 1;
    SatObs second(kSysGalileo, 7);
    second.sig[1].range = 2;
    // Both records share the system and prn 7, so the second replaces the first instead of being
    // added. Size stays 1 and slot 1 reads 2.
    ASSERT_TRUE(set.replace(first));
    ASSERT_TRUE(set.replace(second));
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.find(7)->sig[1].range, 2);

    // A record of another system is refused: replace returns false and nothing is stored under its
    // prn.
    EXPECT_FALSE(set.replace(SatObs(kSysGps, 8)));
    EXPECT_EQ(set.find(8), nullptr);
}

TEST(SatSet, ARecordAddedAgainAfterEraseStartsAfresh) {
    SatSet set(kSysGlonass);
    // When the prn is absent, findOrAdd creates a record with the set's own system and the asked
    // prn, and returns a reference into the set.
    SatObs& record = set.findOrAdd(5);
    EXPECT_EQ(record.system, kSysGlonass);
    EXPECT_EQ(record.prn, 5);
    record.sig[0].lockCount = 9;
    record.sig[0].lli = 1;
    record.sig[3].pRange = 2e7;
    EXPECT_EQ(&set.findOrAdd(5), &record);  // present: the same record
    EXPECT_EQ(set.findOrAdd(5).sig[0].lockCount, 9);

    set.erase(5);
    // After erase, findOrAdd starts a fresh record. Lock count, lli and pseudorange read zero
    // instead of the 9, 1 and 2e7 written before.
    const SatObs& again = set.findOrAdd(5);
    EXPECT_EQ(again.sig[0].lockCount, 0);
    EXPECT_EQ(again.sig[0].lli, 0);
    EXPECT_EQ(again.sig[3].pRange, 0);
    EXPECT_EQ(set.size(), 1u);
}

TEST(SatSet, CopiesAreIndependent) {
    ObsEpoch epoch;
    epoch.replace(gpsWithRange(4, 0, 10));
    epoch.replace(gpsWithRange(9, 0, 20));
    // Copying an ObsEpoch copies its sets deeply. Changing a range and erasing prn 9 in the copy
    // leaves the original with range 10 and prns 4 and 9.
    ObsEpoch copy = epoch;
    copy.gpsSats.find(4)->sig[0].range = 11;
    copy.gpsSats.erase(9);
    EXPECT_EQ(epoch.gpsSats.find(4)->sig[0].range, 10);
    EXPECT_EQ(prnsOf(epoch.gpsSats), (std::vector<int>{4, 9}));

    SatSet assigned(kSysGps);
    assigned.replace(gpsWithRange(30, 0, 1));
    // Assignment replaces the target's contents. Prn 30, held before, is gone, and the ranges come
    // from the source.
    assigned = epoch.gpsSats;
    EXPECT_EQ(prnsOf(assigned), (std::vector<int>{4, 9}));
    EXPECT_EQ(assigned.find(9)->sig[0].range, 20);
}

TEST(ObsEpoch, RoutesRecordsBySystem) {
    ObsEpoch epoch;
    ASSERT_TRUE(epoch.replace(SatObs(kSysGps, 3)));
    ASSERT_TRUE(epoch.replace(SatObs(kSysGlonass, 3)));
    ASSERT_TRUE(epoch.replace(SatObs(kSysGalileo, 4)));
    // SBAS, BeiDou and QZSS have no set in the epoch. For these systems replace returns false, and
    // both sats and find return null.
    for (uint8_t other : {kSysSbas, kSysBeidou, kSysQzss}) {
        EXPECT_FALSE(epoch.replace(SatObs(other, 3)));
        EXPECT_EQ(epoch.sats(other), nullptr);
        EXPECT_EQ(epoch.find(other, 3), nullptr);
    }
    EXPECT_EQ(epoch.find(kSysGps, 3)->system, kSysGps);
    EXPECT_EQ(epoch.find(kSysGlonass, 3)->system, kSysGlonass);
    // GPS and GLONASS both hold prn 3, yet a Galileo lookup of prn 3 fails, so records are keyed
    // per system.
    EXPECT_EQ(epoch.find(kSysGalileo, 3), nullptr);
    EXPECT_EQ(epoch.find(kSysGalileo, 4)->prn, 4);
    // Only the three accepted records are stored; the refused systems added nothing.
    EXPECT_EQ(epoch.gpsSats.size() + epoch.gloSats.size() + epoch.galSats.size(), 3u);
}

TEST(ObsEpoch, BeginEpochClearsOnlyTheFlags) {
    ObsEpoch epoch;
    SatObs record(kSysGalileo, 11);
    SigObs& s = record.sig[6];
    // Every field of the signal is set in declaration order: the six flags to true, then the
    // values 1 to 9.5. Each field can then be checked after beginEpoch.
    s = {true, true, true, true, true, true, 1, 2, 3, 4, 1, 5, 6, 7.5, 8, 9.5};
    epoch.replace(record);
    epoch.usable = true;

    // beginEpoch sets week and time of week and clears usable and the five validity flags. It
    // keeps selected and every stored value, so the previous epoch's numbers stay readable.
    epoch.beginEpoch(2200, 12.5);
    EXPECT_EQ(epoch.week, 2200);
    EXPECT_EQ(epoch.tow, 12.5);
    EXPECT_FALSE(epoch.usable);
    const SigObs& kept = epoch.find(kSysGalileo, 11)->sig[6];
    EXPECT_FALSE(kept.rangeValid || kept.pRangeValid || kept.phaseValid || kept.dopplerValid ||
                 kept.snrValid);
    EXPECT_TRUE(kept.selected);
    EXPECT_EQ(kept.range, 1);
    EXPECT_EQ(kept.pRange, 2);
    EXPECT_EQ(kept.phase, 3);
    EXPECT_EQ(kept.doppler, 4);
    EXPECT_EQ(kept.lli, 1);
    EXPECT_EQ(kept.lockCount, 5);
    EXPECT_EQ(kept.rangeSsi, 6);
    EXPECT_EQ(kept.rangeCn0, 7.5);
    EXPECT_EQ(kept.pSsi, 8);
    EXPECT_EQ(kept.pCn0, 9.5);
}

TEST(ObsEpoch, PurgeKeepsSatellitesWithAnyMeasuredSlot) {
    ObsEpoch epoch;
    // Builds a record with one flag set through a pointer to member, so each flag can be tried on
    // its own.
    const auto withFlag = [](uint8_t system, uint8_t prn, int slot, bool SigObs::*flag) {
        SatObs record(system, prn);
        record.sig[slot].*flag = true;
        return record;
    };
    // Flags sit in different slots, up to slot 8 for GPS and slot 6 for Galileo. This shows purge
    // looks at every slot of a record, not only slot 0.
    epoch.replace(withFlag(kSysGps, 1, 8, &SigObs::rangeValid));
    epoch.replace(withFlag(kSysGps, 2, 5, &SigObs::pRangeValid));
    epoch.replace(withFlag(kSysGps, 3, 0, &SigObs::phaseValid));
    epoch.replace(withFlag(kSysGps, 4, 0, &SigObs::dopplerValid));
    epoch.replace(withFlag(kSysGps, 5, 0, &SigObs::snrValid));  // strength alone is no measurement
    // selected alone does not count as a measurement either, so GPS prns 5, 6 and 7 are dropped.
    epoch.replace(withFlag(kSysGps, 6, 0, &SigObs::selected));
    epoch.replace(SatObs(kSysGps, 7));
    epoch.replace(withFlag(kSysGlonass, 1, 3, &SigObs::pRangeValid));
    epoch.replace(SatObs(kSysGlonass, 2));
    epoch.replace(withFlag(kSysGalileo, 1, 6, &SigObs::phaseValid));
    epoch.replace(SatObs(kSysGalileo, 2));
    epoch.purge();
    EXPECT_EQ(prnsOf(epoch.gpsSats), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(prnsOf(epoch.gloSats), (std::vector<int>{1}));
    EXPECT_EQ(prnsOf(epoch.galSats), (std::vector<int>{1}));
}

TEST(ObsEpoch, ResetEmptiesEverything) {
    ObsEpoch epoch;
    epoch.beginEpoch(2100, 5);
    epoch.usable = true;
    epoch.replace(SatObs(kSysGps, 1));
    epoch.replace(SatObs(kSysGlonass, 1));
    epoch.replace(SatObs(kSysGalileo, 1));
    *epoch.locks.mark(kSysGalileo, 1, 6) = {true, 7, 5};
    epoch.reset();
    EXPECT_EQ(epoch.week, 0);
    EXPECT_EQ(epoch.tow, 0);
    EXPECT_FALSE(epoch.usable);
    EXPECT_TRUE(epoch.gpsSats.empty());
    EXPECT_TRUE(epoch.gloSats.empty());
    EXPECT_TRUE(epoch.galSats.empty());
    EXPECT_FALSE(epoch.locks.mark(kSysGalileo, 1, 6)->seen);
}

// Every signal of every prn has a lock mark of its own; slots beyond a
// system's signals and systems the epoch does not hold have none.
TEST(LockHistory, MarksAreKeptPerSystemSatelliteAndSlot) {
    LockHistory locks;
    *locks.mark(kSysGps, 255, 8) = {true, 1, 1};
    *locks.mark(kSysGlonass, 255, 3) = {true, 2, 2};
    *locks.mark(kSysGalileo, 0, 0) = {true, 3, 3};
    EXPECT_EQ(locks.mark(kSysGps, 255, 8)->lockCount, 1);
    EXPECT_EQ(locks.mark(kSysGlonass, 255, 3)->lockCount, 2);
    EXPECT_EQ(locks.mark(kSysGalileo, 0, 0)->lockCount, 3);
    // A mark that was never written reads as unseen.
    EXPECT_FALSE(locks.mark(kSysGalileo, 255, 6)->seen);
    // mark returns null where no mark exists: GLONASS slot 4, Galileo slot 7, a negative slot and
    // a system the epoch does not hold.
    EXPECT_EQ(locks.mark(kSysGlonass, 1, 4), nullptr);
    EXPECT_EQ(locks.mark(kSysGalileo, 1, 7), nullptr);
    EXPECT_EQ(locks.mark(kSysGps, 1, -1), nullptr);
    EXPECT_EQ(locks.mark(kSysSbas, 1, 0), nullptr);
    // nextEpoch returns the count and then advances it, starting at 0. clear both unsets every
    // mark and returns the count to 0.
    EXPECT_EQ(locks.nextEpoch(), 0);
    EXPECT_EQ(locks.nextEpoch(), 1);
    locks.clear();
    EXPECT_FALSE(locks.mark(kSysGps, 255, 8)->seen);
    EXPECT_EQ(locks.nextEpoch(), 0);
}

// A counter is compared only within the arc, which counts epochs written: the
// signal missing from up to two of them in a row. Time plays no part, so a
// stretch the receiver logged nothing in never ends it.
TEST(LockHistory, LossOfLockNeedsAChangedCounterWithinTheArc) {
    struct Case {
        LockMark last;
        uint16_t lockCount;
        int64_t epoch;
        bool lost;
    };
    // Each mark is seen, counter and epoch. From a mark at epoch 100, a changed counter is a loss
    // at 101 and at 103, but not at 104, since 104 − 100 leaves three epochs missing. An unseen
    // mark never reports a loss.
    const Case cases[] = {
        {{true, 4, 100}, 4, 101, false},  // unchanged
        {{true, 4, 100}, 5, 101, true},   // the next epoch written
        {{true, 4, 100}, 5, 103, true},   // missing from two epochs written
        {{true, 4, 100}, 5, 104, false},  // from three: a new arc
        {{}, 5, 101, false},              // no phase before
        {{true, 0, 0}, 5, 1, true},       // a counter of zero in epoch zero is history too
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's epoch.
        SCOPED_TRACE(c.epoch);
        EXPECT_EQ(lockLost(c.last, c.lockCount, c.epoch), c.lost);
    }
}

TEST(ObsCode, GalileoGroupsTakeIPlusQBeforeQ) {
    // Galileo slots 2 and 3 swap groups, and so do slots 4 and 5, which puts each I+Q signal
    // before its Q signal.
    const int galileoGroupOfSlot[] = {0, 1, 3, 2, 5, 4, 6};
    for (int slot = 0; slot < kGalileoSlots; ++slot) {
        EXPECT_EQ(slotToGroup(kSysGalileo, slot), galileoGroupOfSlot[slot]) << slot;
        EXPECT_EQ(groupToSlot(kSysGalileo, galileoGroupOfSlot[slot]), slot) << slot;
    }
    for (uint8_t system : {kSysGps, kSysGlonass}) {
        for (int slot = 0; slot < slotCount(system); ++slot) {
            // GPS and GLONASS slots map to groups of the same number, both ways.
            EXPECT_EQ(slotToGroup(system, slot), slot);
            EXPECT_EQ(groupToSlot(system, slot), slot);
        }
    }
}

TEST(ObsCode, CodesAreFourPerGroup) {
    struct Case {
        uint8_t system;
        int slot, quantity;
        ObsCode code;
    };
    // The code is four times the group plus the quantity, with code, phase, Doppler and strength
    // as 0 to 3. GPS slot 5 strength gives 5×4+3 = 23. Galileo slot 3 is group 2, so its phase is
    // 2×4+1 = 9. Any bad slot, quantity or system gives -1.
    const Case cases[] = {
        {kSysGps, 0, kQuantityCode, 0},
        {kSysGps, 5, kQuantityStrength, 23},
        {kSysGps, 8, kQuantityStrength, 35},
        {kSysGlonass, 3, kQuantityPhase, 13},
        {kSysGalileo, 3, kQuantityPhase, 9},     // E5a I+Q is group 2
        {kSysGalileo, 2, kQuantityCode, 12},     // E5a Q is group 3
        {kSysGalileo, 5, kQuantityDoppler, 18},  // E5b I+Q is group 4
        {kSysGalileo, 4, kQuantityDoppler, 22},  // E5b Q is group 5
        {kSysGalileo, 6, kQuantityStrength, 27},
        {kSysGps, 9, kQuantityCode, -1},
        {kSysGlonass, 4, kQuantityCode, -1},
        {kSysGalileo, 7, kQuantityCode, -1},
        {kSysGps, -1, kQuantityCode, -1},
        {kSysGps, 0, 4, -1},
        {kSysGps, 0, -1, -1},
        {kSysSbas, 0, kQuantityCode, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(obsCodeOf(c.system, c.slot, c.quantity), c.code)
            << int(c.system) << " slot " << c.slot << " quantity " << c.quantity;
    }

    // Four codes per slot: 9 GPS, 4 GLONASS and 7 Galileo slots give 36, 16 and 28. A system
    // without slots has none.
    EXPECT_EQ(obsCodeCount(kSysGps), 36);
    EXPECT_EQ(obsCodeCount(kSysGlonass), 16);
    EXPECT_EQ(obsCodeCount(kSysGalileo), 28);
    EXPECT_EQ(obsCodeCount(kSysBeidou), 0);
    // For every valid code, obsCodeSlot and obsCodeQuantity give back a slot and quantity that
    // obsCodeOf maps to the same code. One past the last code, and -1, give slot -1.
    for (uint8_t system : {kSysGps, kSysGlonass, kSysGalileo}) {
        for (ObsCode code = 0; code < obsCodeCount(system); ++code) {
            const int slot = obsCodeSlot(system, code);
            ASSERT_GE(slot, 0);
            EXPECT_EQ(obsCodeOf(system, slot, obsCodeQuantity(code)), code);
        }
        EXPECT_EQ(obsCodeSlot(system, obsCodeCount(system)), -1);
        EXPECT_EQ(obsCodeSlot(system, -1), -1);
    }
}

TEST(SignalStrength, DigitOfCarrierToNoise) {
    // A new digit starts every 6 dB-Hz from 12 up to 54. Below 12 gives 1, and 54 or above gives
    // 9. NaN and negative infinity give 1; infinity gives 9.
    const std::pair<float, int> cases[] = {
        {53.9f, 8}, {54.0f, 9}, {11.99f, 1}, {12.0f, 2},    {17.99f, 2},    {18, 3},    {23.9f, 3},
        {24, 4},    {30, 5},    {35.99f, 5}, {36, 6},       {42, 7},        {47.9f, 7}, {48, 8},
        {99, 9},    {0, 1},     {-3, 1},     {INFINITY, 9}, {-INFINITY, 1}, {NAN, 1},
    };
    for (auto [cn0, digit] : cases) EXPECT_EQ(signalStrengthIndex(cn0), digit) << cn0;
}

TEST(SatSystem, Prefixes) {
    EXPECT_EQ(satSystemPrefix(kSysGps), 'G');
    EXPECT_EQ(satSystemPrefix(kSysGlonass), 'R');
    EXPECT_EQ(satSystemPrefix(kSysSbas), 'S');
    EXPECT_EQ(satSystemPrefix(kSysBeidou), 'C');
    EXPECT_EQ(satSystemPrefix(kSysGalileo), 'E');
    EXPECT_EQ(satSystemPrefix(kSysQzss), 'J');
    // A system number without a prefix gives '?'.
    EXPECT_EQ(satSystemPrefix(6), '?');
}

}  // namespace
}  // namespace obsforge
