/*
 * Tests applyMeasurementMessage, which turns a hand-built measurement message into an ObsEpoch:
 * the time tag, one record per satellite in the GPS, GLONASS and Galileo sets, a signal slot per
 * measurement type, and the epoch's usable flag. TestMeas and block() build the messages, and the
 * helpers check which slot fields were filled. The single-message tests use a fresh epoch each
 * time. The EpochSequence fixture keeps one epoch across several messages and writes lock history
 * between them, to show what survives from one epoch to the next.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "epoch/obs_epoch.h"
#include "receiver/meas1b.h"

namespace obsforge {
namespace {

// A decoded measurement message filled by hand.
class TestMeas : public CVelaMEAS1B {
  public:
    // Sets the time tag and appends the blocks through add(), so blockCount always matches the
    // stored blocks unless a test overwrites it afterwards, as ReadsOnlyTheCountedBlocks does.
    TestMeas(uint16_t gpsWeek, uint32_t towMs, std::initializer_list<MeasBlock> list = {})
        : CVelaMEAS1B(channelTable()) {
        week = gpsWeek;
        timeOfWeekMs = towMs;
        for (const MeasBlock& block : list) add(block);
    }
    TestMeas& add(const MeasBlock& block) {
        blocks.push_back(block);
        // applyMeasurementMessage reads blockCount rather than blocks.size(), so the count must be
        // updated on every push.
        blockCount = uint8_t(blocks.size());
        return *this;
    }

  private:
    // The base class is given a reference to this table, so it is a function-local static: it is
    // built once on first use and outlives every TestMeas.
    static const GlonassChannelTable& channelTable() {
        static const GlonassChannelTable table;
        return table;
    }
};

// A valid block whose values are derived from prn and type, so a value that
// lands in the wrong record or slot shows.
MeasBlock block(int32_t constellation, uint8_t prn, uint8_t measType, float cn0 = 45.0f) {
    MeasBlock b;
    b.prValid = 1;
    b.dwSatConst = constellation;
    b.satId = prn;
    b.measType = measType;
    b.cn0 = cn0;
    // Gives lockCount 100 plus the type, e.g. 102 for type 2, which the lock history checks in
    // EpochSequence expect.
    b.lockCount = uint8_t(100 + measType);
    // For prn 17 and type 0 this is 2.0e7 + 17000 = 20017000, so each satellite and signal gets a
    // distinct range.
    b.pseudorange = 2.0e7 + prn * 1000.0 + measType;
    b.carrierPhase = 1.0e8 + prn * 1000.0 + measType;
    b.doppler = -1000.0 - prn - measType / 100.0;
    // The flags are set to values other than 1 so the tests show the epoch treats any non-zero
    // flag as true.
    b.phaseValid = 3;  // any non-zero value counts
    b.dopplerValid = 2;
    return b;
}

// system and slot give the record and signal index the block must land in. second means the values
// go to the pRange, pSsi and pCn0 fields instead of the range fields. usable means this signal
// alone makes the epoch usable.
struct Placement {
    int32_t constellation;
    uint8_t measType;
    uint8_t system;
    int slot;
    bool second;
    bool usable;
};

// Every signal type the epoch takes, with where it lands.
const Placement kPlacements[] = {
    {kConstGps, 0, kSysGps, 0, false, true},
    {kConstGps, 1, kSysGps, 1, true, false},
    {kConstGps, 2, kSysGps, 2, false, false},
    {kConstGps, 3, kSysGps, 3, false, false},
    {kConstGps, 4, kSysGps, 4, false, false},
    {kConstGps, 5, kSysGps, 5, true, false},
    {kConstGps, 6, kSysGps, 6, true, false},
    {kConstGps, 7, kSysGps, 7, false, false},
    {kConstGps, 8, kSysGps, 8, false, false},
    {kConstGlonass, 9, kSysGlonass, 0, false, true},
    {kConstGlonass, 10, kSysGlonass, 1, true, false},
    {kConstGlonass, 11, kSysGlonass, 2, false, false},
    {kConstGlonass, 12, kSysGlonass, 3, true, false},
    {kConstGalileo, 15, kSysGalileo, 0, false, true},
    {kConstGalileo, 16, kSysGalileo, 1, false, true},
    {kConstGalileo, 17, kSysGalileo, 3, false, false},
    {kConstGalileo, 18, kSysGalileo, 2, false, false},
    {kConstGalileo, 19, kSysGalileo, 5, false, true},   // E5b I+Q
    {kConstGalileo, 20, kSysGalileo, 4, false, false},  // E5b Q
    {kConstGalileo, 21, kSysGalileo, 6, false, false},
};

// Checks that one slot was filled from b. A second signal must fill only the pRange side and leave
// range, rangeSsi and rangeValid zero, and a first signal must do the reverse. Phase, doppler and
// lockCount are copied either way, and selected stays false.
void expectFilledFrom(const SigObs& s, const MeasBlock& b, bool second) {
    EXPECT_EQ(s.rangeValid, !second);
    EXPECT_EQ(s.pRangeValid, second);
    EXPECT_TRUE(s.phaseValid);
    EXPECT_TRUE(s.dopplerValid);
    EXPECT_TRUE(s.snrValid);
    EXPECT_FALSE(s.selected);
    EXPECT_EQ(second ? s.pRange : s.range, b.pseudorange);
    EXPECT_EQ(second ? s.range : s.pRange, 0);
    EXPECT_EQ(second ? s.pSsi : s.rangeSsi, signalStrengthIndex(b.cn0));
    EXPECT_EQ(second ? s.rangeSsi : s.pSsi, 0);
    EXPECT_EQ(second ? s.pCn0 : s.rangeCn0, double(b.cn0));
    EXPECT_EQ(s.phase, b.carrierPhase);
    EXPECT_EQ(s.doppler, b.doppler);
    EXPECT_EQ(s.lockCount, b.lockCount);
}

// A slot counts as empty when no validity flag is set. Its stored values may still be non-zero, as
// the L1C check in HistoryCarriesOverWhileTheSatelliteStays relies on.
bool anyFlag(const SigObs& s) {
    return s.rangeValid || s.pRangeValid || s.phaseValid || s.dopplerValid || s.snrValid;
}

size_t satelliteCount(const ObsEpoch& epoch) {
    return epoch.gpsSats.size() + epoch.gloSats.size() + epoch.galSats.size();
}

// Applies each placement alone to a fresh epoch with prn 17 and cn0 47.5. It expects exactly one
// record, the given slot filled, and every other slot up to kMaxSlots with no flags.
TEST(ApplyMeasurement, EachSignalTypeLandsInItsSlot) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE("measType " + std::to_string(p.measType));
        ObsEpoch epoch;
        const MeasBlock b = block(p.constellation, 17, p.measType, 47.5f);
        applyMeasurementMessage(TestMeas(2200, 1000, {b}), &epoch);

        EXPECT_EQ(epoch.usable, p.usable);
        ASSERT_EQ(satelliteCount(epoch), 1u);
        const SatObs* record = epoch.find(p.system, 17);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->system, p.system);
        for (int slot = 0; slot < kMaxSlots; ++slot) {
            if (slot == p.slot) {
                expectFilledFrom(record->sig[slot], b, p.second);
            } else {
                EXPECT_FALSE(anyFlag(record->sig[slot])) << "slot " << slot;
            }
        }
    }
}

TEST(ApplyMeasurement, TimeTag) {
    struct Case {
        uint16_t week;
        uint32_t towMs;
        uint16_t expectedWeek;
        double expectedTow;
    };
    // Milliseconds become seconds, and a tow of a full week or more rolls into the next week.
    // 604800000 gives week 2101 and tow 0, and 604800500 gives week 2101 and tow 0.5. 604799999
    // stays in week 2100 at 604799.999.
    const Case cases[] = {
        {2100, 604800000, 2101, 0}, {2100, 604799999, 2100, 604799.999},
        {2100, 0, 2100, 0},         {2100, 604800500, 2101, 0.5},
        {2100, 1, 2100, 0.001},
    };
    for (const Case& c : cases) {
        ObsEpoch epoch;
        // Setting usable first shows that a message with no blocks clears it.
        epoch.usable = true;
        applyMeasurementMessage(TestMeas(c.week, c.towMs), &epoch);
        EXPECT_EQ(epoch.week, c.expectedWeek) << c.towMs;
        EXPECT_DOUBLE_EQ(epoch.tow, c.expectedTow) << c.towMs;
        EXPECT_FALSE(epoch.usable) << c.towMs;
    }
}

TEST(ApplyMeasurement, BlocksWithoutAPlaceChangeNothing) {
    MeasBlock notValid = block(kConstGps, 5, 0);
    notValid.prValid = 0;
    // Each block is rejected: PR not valid, SBAS, BeiDou and QZSS types, a type that belongs to
    // another constellation, or an unknown constellation value (6 and -1).
    const MeasBlock ignored[] = {
        notValid,
        block(kConstSbas, 5, 13),
        block(kConstSbas, 5, 14),
        block(kConstBeidou, 5, 22),
        block(kConstBeidou, 5, 28),
        block(kConstQzss, 5, 29),
        block(kConstQzss, 5, 35),
        block(kConstGps, 5, 9),  // a GLONASS type in a GPS block
        block(kConstGps, 5, 15),
        block(kConstGlonass, 5, 0),
        block(kConstGlonass, 5, 13),
        block(kConstGalileo, 5, 14),
        block(kConstGalileo, 5, 22),
        block(kConstGalileo, 5, 0),
        block(6, 5, 0),
        block(-1, 5, 0),
    };
    for (const MeasBlock& b : ignored) {
        SCOPED_TRACE("constellation " + std::to_string(b.dwSatConst) + " type " +
                     std::to_string(b.measType));
        ObsEpoch epoch;
        applyMeasurementMessage(TestMeas(2200, 1000, {b}), &epoch);
        EXPECT_FALSE(epoch.usable);
        EXPECT_EQ(satelliteCount(epoch), 0u);

        // Nor do they disturb an accepted block of the same satellite and slot.
        const MeasBlock accepted = block(kConstGps, 5, 0);
        ObsEpoch mixed;
        applyMeasurementMessage(TestMeas(2200, 1000, {accepted, b}), &mixed);
        ASSERT_EQ(satelliteCount(mixed), 1u);
        ASSERT_NE(mixed.find(kSysGps, 5), nullptr);
        expectFilledFrom(mixed.find(kSysGps, 5)->sig[0], accepted, false);
    }
}

TEST(ApplyMeasurement, UsableNeedsAPrimarySignal) {
    struct Case {
        std::vector<MeasBlock> blocks;
        bool usable;
    };
    // The epoch becomes usable only through a signal marked usable in kPlacements: GPS type 0,
    // GLONASS type 9, or Galileo types 15, 16 and 19. The P(Y) types 1 and 5, or E5b Q alone, are
    // not enough. A usable signal of any satellite is enough, as the GPS/GLONASS case shows.
    const Case cases[] = {
        {{block(kConstGps, 3, 1), block(kConstGps, 3, 5)}, false},  // P(Y) only
        {{block(kConstGalileo, 3, 19)}, true},                      // E5b I+Q
        {{block(kConstGalileo, 3, 20)}, false},                     // E5b Q
        {{block(kConstGps, 3, 5), block(kConstGlonass, 8, 9)}, true},
        {{}, false},
    };
    for (const Case& c : cases) {
        TestMeas message(2200, 1000);
        for (const MeasBlock& b : c.blocks) message.add(b);
        ObsEpoch epoch;
        applyMeasurementMessage(message, &epoch);
        EXPECT_EQ(epoch.usable, c.usable) << c.blocks.size() << " blocks";
    }

    // A satellite with only P(Y) signals still gets a record, with slots 1 and 5 filled on the
    // p-range side and slot 0 empty.
    ObsEpoch pOnly;
    applyMeasurementMessage(TestMeas(2200, 1000, {block(kConstGps, 3, 1), block(kConstGps, 3, 5)}),
                            &pOnly);
    const SatObs* record = pOnly.find(kSysGps, 3);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->sig[1].pRangeValid);
    EXPECT_TRUE(record->sig[5].pRangeValid);
    EXPECT_FALSE(anyFlag(record->sig[0]));
}

TEST(ApplyMeasurement, SignalStrengthDigitFollowsCn0) {
    // Each pair sits on either side of a step: 11.99 gives 1 and 12.0 gives 2, 53.9 gives 8 and
    // 54.0 gives 9.
    const std::pair<float, int> cases[] = {{53.9f, 8}, {54.0f, 9}, {11.99f, 1}, {12.0f, 2}};
    for (auto [cn0, digit] : cases) {
        ObsEpoch epoch;
        applyMeasurementMessage(
            TestMeas(2200, 1000, {block(kConstGps, 1, 0, cn0), block(kConstGps, 1, 5, cn0)}),
            &epoch);
        const SatObs* record = epoch.find(kSysGps, 1);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->sig[0].rangeSsi, digit) << cn0;
        // A second signal gets the same digit in pSsi that a first signal gets in rangeSsi.
        EXPECT_EQ(record->sig[5].pSsi, digit) << cn0;
        EXPECT_EQ(record->sig[0].rangeCn0, double(cn0)) << cn0;
        EXPECT_TRUE(record->sig[0].snrValid);
    }
}

// Four blocks for GPS prn 12 build one record. The last block repeats type 0, so slot 0 takes all
// of its values, rangeSsi 5 from cn0 30, and its cleared phase and doppler flags. Slots 1 and 4
// keep what the earlier blocks wrote.
TEST(ApplyMeasurement, BlocksOfOneSatelliteAccumulateAndTheLaterBlockWins) {
    MeasBlock later = block(kConstGps, 12, 0, 30.0f);
    later.pseudorange = 2.2e7;
    later.carrierPhase = 5.5;
    later.doppler = 7.0;
    later.lockCount = 3;
    later.phaseValid = 0;
    later.dopplerValid = 0;
    ObsEpoch epoch;
    applyMeasurementMessage(TestMeas(2200, 1000,
                                     {block(kConstGps, 12, 0), block(kConstGps, 12, 1),
                                      block(kConstGps, 12, 4), later}),
                            &epoch);
    ASSERT_EQ(satelliteCount(epoch), 1u);
    const SatObs& record = *epoch.find(kSysGps, 12);
    const SigObs& l1 = record.sig[0];
    EXPECT_EQ(l1.range, 2.2e7);
    EXPECT_EQ(l1.phase, 5.5);
    EXPECT_EQ(l1.doppler, 7.0);
    EXPECT_EQ(l1.lockCount, 3);
    EXPECT_EQ(l1.rangeSsi, 5);
    EXPECT_TRUE(l1.rangeValid);
    EXPECT_FALSE(l1.phaseValid);
    EXPECT_FALSE(l1.dopplerValid);
    expectFilledFrom(record.sig[1], block(kConstGps, 12, 1), true);
    expectFilledFrom(record.sig[4], block(kConstGps, 12, 4), false);
}

TEST(ApplyMeasurement, ReadsOnlyTheCountedBlocks) {
    TestMeas message(2200, 1000, {block(kConstGps, 1, 0), block(kConstGps, 2, 0)});
    // With blockCount 1, only the first stored block is read, so prn 2 is never added.
    message.blockCount = 1;
    ObsEpoch epoch;
    applyMeasurementMessage(message, &epoch);
    EXPECT_NE(epoch.find(kSysGps, 1), nullptr);
    EXPECT_EQ(epoch.find(kSysGps, 2), nullptr);

    // A count beyond the stored blocks reads the stored ones and no further.
    message.blockCount = 200;
    // The same epoch is reused, so prn 1 from the first call is replaced and prn 2 is added,
    // giving two GPS records.
    applyMeasurementMessage(message, &epoch);
    EXPECT_EQ(epoch.gpsSats.size(), 2u);

    applyMeasurementMessage(message, nullptr);  // no epoch: nothing happens
}

// prn values 0 and 255 and the pair 63 and 64 are included. The sets must iterate in ascending prn
// order whatever order the blocks arrive in.
TEST(ApplyMeasurement, SatellitesIterateInNumericOrderWhateverTheBlockOrder) {
    ObsEpoch epoch;
    applyMeasurementMessage(
        TestMeas(2200, 1000,
                 {block(kConstGps, 10, 0), block(kConstGps, 2, 0), block(kConstGps, 255, 0),
                  block(kConstGps, 0, 0), block(kConstGps, 64, 0), block(kConstGps, 63, 0),
                  block(kConstGalileo, 36, 15), block(kConstGalileo, 4, 15)}),
        &epoch);
    std::vector<int> gps, galileo;
    for (const SatObs& record : epoch.gpsSats) gps.push_back(record.prn);
    for (const SatObs& record : epoch.galSats) galileo.push_back(record.prn);
    EXPECT_EQ(gps, (std::vector<int>{0, 2, 10, 63, 64, 255}));
    EXPECT_EQ(galileo, (std::vector<int>{4, 36}));
}

// Several epochs in a row on one long-lived record, with the writer's history
// written the way the RINEX 2.11 writer does it.
class EpochSequence : public ::testing::Test {
  protected:
    void apply(uint32_t towMs, std::initializer_list<MeasBlock> list) {
        applyMeasurementMessage(TestMeas(2200, towMs, list), &epoch);
    }
    // Takes the next epoch index from epoch.locks. For every slot with valid phase it sets lli to
    // 1 and stores a LockMark holding seen, the slot's lockCount and that index. The first call
    // gives index 0, as the tests expect.
    void printPhases() {
        const int64_t index = epoch.locks.nextEpoch();
        for (SatSet* set : {&epoch.gpsSats, &epoch.gloSats, &epoch.galSats}) {
            for (SatObs& record : *set) {
                for (int slot = 0; slot < record.slots(); ++slot) {
                    SigObs& s = record.sig[size_t(slot)];
                    if (!s.phaseValid) continue;
                    s.lli = 1;
                    *epoch.locks.mark(record.system, record.prn, slot) = {true, s.lockCount, index};
                }
            }
        }
    }
    const LockMark& lock(uint8_t system, uint8_t prn, int slot) {
        return *epoch.locks.mark(system, prn, slot);
    }

    ObsEpoch epoch;
};

// Applying the second message leaves lli and the stored lock marks of slot 0 as printPhases set
// them, while rangeSsi follows the new cn0 of 50, giving 8. The GLONASS satellite moves from type
// 9 in slot 0 to type 11 in slot 2.
TEST_F(EpochSequence, HistoryCarriesOverWhileTheSatelliteStays) {
    apply(1000, {block(kConstGps, 5, 0), block(kConstGps, 5, 2), block(kConstGlonass, 7, 9)});
    printPhases();
    apply(2000, {block(kConstGps, 5, 0, 50.0f), block(kConstGlonass, 7, 11)});

    const SatObs& gps = *epoch.find(kSysGps, 5);
    EXPECT_EQ(lock(kSysGps, 5, 0).epoch, 0);
    EXPECT_EQ(lock(kSysGps, 5, 0).lockCount, 100);
    EXPECT_EQ(gps.sig[0].lli, 1);
    EXPECT_EQ(gps.sig[0].rangeSsi, 8);
    // L1C data was not measured now: flags clear, values and history kept.
    const SigObs& l1c = gps.sig[2];
    EXPECT_FALSE(anyFlag(l1c));
    EXPECT_EQ(l1c.range, block(kConstGps, 5, 2).pseudorange);
    EXPECT_EQ(lock(kSysGps, 5, 2).epoch, 0);
    EXPECT_EQ(lock(kSysGps, 5, 2).lockCount, 102);

    const SatObs& glonass = *epoch.find(kSysGlonass, 7);
    EXPECT_FALSE(anyFlag(glonass.sig[0]));
    EXPECT_EQ(lock(kSysGlonass, 7, 0).epoch, 0);
    EXPECT_TRUE(glonass.sig[2].rangeValid);
}

// The record goes with the satellite; the lock counters stay, so that the
// writers see a slip across the gap.
TEST_F(EpochSequence, ASatelliteMissingForOneEpochReturnsAfreshWithItsLockCounters) {
    // GPS prn 5 and Galileo 11 are absent from the second message, so their records are removed,
    // while their lock marks stay in epoch.locks.
    apply(1000, {block(kConstGps, 5, 0), block(kConstGps, 5, 2), block(kConstGps, 6, 0),
                 block(kConstGalileo, 11, 16)});
    printPhases();
    apply(2000, {block(kConstGps, 6, 0)});
    EXPECT_EQ(epoch.find(kSysGps, 5), nullptr);
    EXPECT_EQ(epoch.find(kSysGalileo, 11), nullptr);
    ASSERT_NE(epoch.find(kSysGps, 6), nullptr);
    EXPECT_EQ(lock(kSysGps, 6, 0).epoch, 0);

    // The returning satellite gets a fresh record with lli 0 and the old L1C range gone. Its lock
    // marks, such as lockCount 102 on slot 2, are still there.
    apply(3000, {block(kConstGps, 5, 0), block(kConstGalileo, 11, 16)});
    const SatObs& back = *epoch.find(kSysGps, 5);
    EXPECT_EQ(back.sig[0].lli, 0);
    EXPECT_EQ(back.sig[2].range, 0);  // the old L1C value is gone too
    EXPECT_TRUE(lock(kSysGps, 5, 0).seen);
    EXPECT_EQ(lock(kSysGps, 5, 0).epoch, 0);
    EXPECT_EQ(lock(kSysGps, 5, 2).lockCount, 102);
    EXPECT_EQ(lock(kSysGalileo, 11, 1).epoch, 0);
    EXPECT_EQ(epoch.find(kSysGps, 6), nullptr);
}

// Every block in the second message is rejected, so all three sets are emptied and usable is
// false. The time tag still moves to 2.0 seconds.
TEST_F(EpochSequence, AnEpochWithNothingAcceptedEmptiesTheSets) {
    apply(1000, {block(kConstGps, 5, 0), block(kConstGlonass, 7, 9), block(kConstGalileo, 1, 15)});
    ASSERT_TRUE(epoch.usable);
    MeasBlock notValid = block(kConstGps, 5, 0);
    notValid.prValid = 0;
    apply(2000, {notValid, block(kConstBeidou, 7, 22)});
    EXPECT_FALSE(epoch.usable);
    EXPECT_EQ(epoch.tow, 2.0);
    EXPECT_EQ(satelliteCount(epoch), 0u);
}

// Only the P(Y) type 5 remains in the second message, so the epoch is not usable but the record is
// kept. Slot 0 loses its flags, slot 5 is filled again, and both lock marks stay at epoch 0.
TEST_F(EpochSequence, ASatelliteSeenOnlyOnL2PKeepsItsRecord) {
    apply(1000, {block(kConstGps, 9, 0), block(kConstGps, 9, 5)});
    printPhases();
    apply(2000, {block(kConstGps, 9, 5)});
    EXPECT_FALSE(epoch.usable);
    const SatObs& record = *epoch.find(kSysGps, 9);
    EXPECT_FALSE(anyFlag(record.sig[0]));
    EXPECT_EQ(lock(kSysGps, 9, 0).epoch, 0);
    EXPECT_TRUE(record.sig[5].pRangeValid);
    EXPECT_EQ(lock(kSysGps, 9, 5).epoch, 0);
}

}  // namespace
}  // namespace obsforge
