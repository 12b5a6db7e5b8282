/*
 * Tests the RINEX 3 writer's observation records: satellite lines, epoch blocks and their
 * preconditions. Each test builds a header through buildRinex3ObsTypes and writeObsHeader, then
 * fills SatObs slots with the set* helpers and writes them. The file is read back through
 * records(), which keeps only the lines after the header. The epoch test shows the order of calls
 * the writer expects: the RINEX 2.11 epoch writer runs first to fill an EpochListing, including
 * loss-of-lock flags, and Rinex3Writer::writeObsEpoch prints from that listing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "rinex2/rinex2_obs.h"
#include "rinex3/rinex3_writer.h"
#include "tests/support/rinex_columns.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

using test::sp;
using test::splitLines;

constexpr uint16_t kWeek = 2145;  // starts 14 February 2021

// Expands each group number g into the four consecutive codes 4g to 4g+3, so groups({0, 4}) gives
// codes 0-3 and 16-19; the header type lists and selection flags work on these whole groups.
std::set<ObsCode> groups(std::initializer_list<int> list) {
    std::set<ObsCode> codes;
    for (int g : list)
        for (int q = 0; q < 4; ++q) codes.insert(4 * g + q);
    return codes;
}

// Fills the first code position (range, rangeSsi, rangeCn0), or the second position (pRange, pSsi,
// pCn0) when second is set; snrValid follows only the latest call's cn0, so a later call with cn0
// 0 clears a strength set earlier.
void setCode(SigObs& s, double value, uint8_t ssi, double cn0 = 0, bool second = false) {
    if (second) {
        s.pRangeValid = true;
        s.pRange = value;
        s.pSsi = ssi;
        s.pCn0 = cn0;
    } else {
        s.rangeValid = true;
        s.range = value;
        s.rangeSsi = ssi;
        s.rangeCn0 = cn0;
    }
    s.snrValid = cn0 > 0;
}

// The lli given here is printed as it stands by the satellite-line writers; in the epoch test the
// printed flag instead comes from the listing, driven by changes in lock.
void setPhase(SigObs& s, double phase, uint16_t lock, int lli = 0) {
    s.phaseValid = true;
    s.phase = phase;
    s.lockCount = lock;
    s.lli = lli;
}

void setDoppler(SigObs& s, double doppler) {
    s.dopplerValid = true;
    s.doppler = doppler;
}

class Rinex3RecordsTest : public ::testing::Test {
  protected:
    // The record's prefix, start time, period and frequency are the parts obsFileName joins into
    // the name records() opens; the run date is fixed so the header is the same on every run.
    void SetUp() override {
        dir_ = test::processTempPath("obsforge_rinex3_obs_");
        std::filesystem::create_directories(dir_);
        options_.writeRinex3 = true;
        record_.fileNamePrefix = "ABCD12USA_R_";
        record_.startTimeText = "20210450000";
        record_.filePeriod = "01D";
        record_.dataFrequency = "30S";
        writer_.runDateText = "20210214 101112 UTC";
    }
    void TearDown() override {
        writer_.closeAll();
        std::filesystem::remove_all(dir_);
    }
    // The built counts and lines are copied into the record first, because writeObsHeader takes
    // the type lists from the record; a failed header ends the calling test through ASSERT_TRUE.
    void openWithHeader() {
        const Rinex3ObsTypes& types = writer_.buildRinex3ObsTypes(header_.obsKinds, options_);
        record_.typeCounts = types.counts;
        record_.typeLines = types.lines;
        ASSERT_TRUE(writer_.writeObsHeader(record_, header_, dir_.string(), options_));
    }
    // The lines after "END OF HEADER".
    std::vector<std::string> records() {
        // Closing first makes sure every line written has reached the file before it is read back.
        EXPECT_TRUE(writer_.closeAll());
        const std::string text = test::readFileBytes(dir_ / Rinex3Writer::obsFileName(record_));
        EXPECT_TRUE(text.ends_with("\n"));
        auto lines = splitLines(text);
        size_t end = 0;
        while (end < lines.size() && !lines[end].ends_with("END OF HEADER")) ++end;
        EXPECT_LT(end, lines.size());
        // If "END OF HEADER" is missing, end equals lines.size() and std::min keeps the start at
        // end(), so an empty vector comes back after the EXPECT_LT failure.
        return std::vector<std::string>(lines.begin() + std::min(end + 1, lines.size()),
                                        lines.end());
    }

    std::filesystem::path dir_;
    Rinex3Writer writer_;
    HeaderFields header_;
    RinexHeaderRecord record_;
    OutputOptions options_;
};

// Satellite lines from working copies, `selected` set by hand.
TEST_F(Rinex3RecordsTest, SatelliteLines) {
    struct Case {
        const char* name;
        uint8_t system;
        std::function<void(SatObs&)> fill;
        bool doppler, snr;
        std::string line;
    };
    // One selected slot takes four 16-column fields: code with SSI, phase with LLI and SSI,
    // Doppler followed by the code's SSI, and strength with two blank columns, 64 columns in all.
    const std::string slot0 = "  21234567.891 7 111587034.45617     -1234.567 7        45.250  ";
    auto fullSlot0 = [](SatObs& s) {
        setCode(s.sig[0], 21234567.891, 7, 45.25);
        setPhase(s.sig[0], 111587034.456, 100, 1);
        setDoppler(s.sig[0], -1234.567);
    };
    const Case cases[] = {
        {"slot 0 measured, slot 5 selected but not measured", kSysGps,
         [&](SatObs& s) {
             fullSlot0(s);
             // Slot 5 is selected but holds no measurement, so it adds 64 blank columns after slot
             // 0 instead of being left out.
             s.sig[0].selected = s.sig[5].selected = true;
         },
         true, true, "G05" + slot0 + sp(64)},
        {"slot 1 reads the second code position", kSysGps,
         [](SatObs& s) {
             setCode(s.sig[1], 1.0, 2, 11.0);  // first position: never printed
             // This second call sets snrValid again and supplies the 39.500 printed as strength
             // for slot 1; phase LLI 0 and SSI 6 give "00006".
             setCode(s.sig[1], 21234568.012, 6, 39.5, true);
             setPhase(s.sig[1], 111587035.0, 50, 0);
             s.sig[1].selected = true;
         },
         true, true, "G05  21234568.012 6 111587035.00006" + sp(16) + "        39.500  "},
        {"Doppler and strength options off", kSysGps,
         [&](SatObs& s) {
             // With both options off, slot 0 still spans 64 columns: its Doppler and strength
             // fields are blank, not removed.
             fullSlot0(s);
             s.sig[0].selected = true;
         },
         false, false, "G05  21234567.891 7 111587034.45617" + sp(32)},
        {"5Q: Doppler without strength", kSysGps,
         [](SatObs& s) {
             // No cn0 is given, so snrValid stays false and the strength is blank, yet the Doppler
             // field still ends with the code's SSI 8; no phase was set, so that field is blank
             // too.
             setCode(s.sig[7], 22000000.0, 8);
             setDoppler(s.sig[7], 1500.25);
             s.sig[7].selected = true;
         },
         true, true, "G05  22000000.000 8" + sp(16) + "      1500.250 8" + sp(16)},
        {"Galileo without E1 B: E1 B+C first, E5a I+Q before E5a Q", kSysGalileo,
         [](SatObs& s) {
             // Slot 0 is measured but not selected and never printed; the selected slots come out
             // in the order 1, 3, 2, each followed by 48 blank columns for phase, Doppler and
             // strength.
             setCode(s.sig[0], 23000000.0, 1);
             setCode(s.sig[1], 23000001.25, 6);
             setCode(s.sig[2], 23000002.75, 4);
             setCode(s.sig[3], 23000003.5, 5);
             s.sig[1].selected = s.sig[2].selected = s.sig[3].selected = true;
         },
         true, true,
         "E05  23000001.250 6" + sp(48) + "  23000003.500 5" + sp(48) + "  23000002.750 4" +
             sp(48)},
        {"GLONASS P codes in the second position", kSysGlonass,
         [](SatObs& s) {
             // Both ranges go to the second position with cn0 0; the negative range keeps its sign
             // inside the same 14 columns, " -19100003.500".
             setCode(s.sig[1], 19100001.5, 3, 0, true);
             setCode(s.sig[3], -19100003.5, 2, 0, true);
             s.sig[1].selected = s.sig[3].selected = true;
         },
         true, true, "R05  19100001.500 3" + sp(48) + " -19100003.500 2" + sp(48)},
    };
    // The header is opened once, and all six cases append to the same file, so the lines read back
    // match the cases one for one, in order.
    openWithHeader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PRN 5 is given both to SatObs and to the writer, so each line begins "G05", "E05" or
        // "R05".
        SatObs working(c.system, 5);
        c.fill(working);
        // A copy per case, so the Doppler and strength switches never reach options_ or the later
        // cases.
        OutputOptions options = options_;
        options.outputDoppler = c.doppler;
        options.outputSnr = c.snr;
        const bool written = c.system == kSysGps ? writer_.writeGpsSatLine(5, working, options)
                             : c.system == kSysGlonass
                                 ? writer_.writeGloSatLine(5, working, options)
                                 : writer_.writeGalSatLine(5, working, options);
        EXPECT_TRUE(written);
    }
    const auto lines = records();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line) << cases[i].name;
}

TEST_F(Rinex3RecordsTest, SatelliteLineNeedsRinex3AndAnOpenFile) {
    SatObs working(kSysGps, 5);
    // No header has been written, so no file is open and nothing is written.
    EXPECT_FALSE(writer_.writeGpsSatLine(5, working, options_));  // not open
    openWithHeader();
    OutputOptions off = options_;
    off.writeRinex3 = false;
    EXPECT_FALSE(writer_.writeGpsSatLine(5, working, off));
    // The GLONASS writer refuses a SatObs built for GPS.
    EXPECT_FALSE(writer_.writeGloSatLine(5, working, options_));  // a GPS record
    EXPECT_TRUE(writer_.writeGpsSatLine(5, working, options_));
    // Only the last call reached the file; with no slot selected, a satellite line is just the
    // system letter and PRN.
    EXPECT_EQ(records(), std::vector<std::string>{"G05"});
}

// The engine's order per epoch: the RINEX 2.11 writer lists the satellites and keeps the
// loss of lock, then the RINEX 3.04 writer prints the same epoch.
TEST_F(Rinex3RecordsTest, EpochsFollowTheListingAndTheLossOfLock) {
    // GPS groups 0, 4 and 5, no GLONASS, and Galileo groups 0 and 1, in the order GPS, GLONASS,
    // Galileo.
    header_.obsKinds = {groups({0, 4, 5}), {}, groups({0, 1})};
    options_.outputFreq2L = false;      // GPS 2L measured but not written
    options_.outputGalileoE1B = false;  // E1 B measured but not written
    openWithHeader();

    ObsEpoch epoch;
    EpochListing listing;
    // Rebuilds the same two satellites each epoch, with only the L1 lock counter varying, then
    // runs both writers in the required order; written says whether the RINEX 3 writer should
    // report the epoch as written.
    auto fill = [&](double tow, uint16_t l1Lock, bool written = true) {
        epoch.beginEpoch(kWeek, tow);
        SatObs& g = epoch.gpsSats.findOrAdd(5);
        setCode(g.sig[0], 21234567.891, 7, 45.25);
        setPhase(g.sig[0], 111587034.456, l1Lock);
        setDoppler(g.sig[0], -1234.567);
        // Slot 4 is measured but has no columns in the output, since outputFreq2L is off; slot 5
        // uses the second code position.
        setCode(g.sig[4], 21234569.5, 5);
        setPhase(g.sig[4], 86950000.25, 30);
        setCode(g.sig[5], 21234570.25, 4, 0, true);
        setPhase(g.sig[5], 86950001.75, 20);
        SatObs& e = epoch.galSats.findOrAdd(11);
        // Galileo slot 0 is measured, but with E1 B off it has no columns; only slot 1 is printed.
        setCode(e.sig[0], 23000000.0, 2);
        setCode(e.sig[1], 23000001.25, 6);
        setPhase(e.sig[1], 120000001.5, 3);
        // nullptr stands where a file would go; the call is made for the listing it fills,
        // loss-of-lock flags included.
        ASSERT_TRUE(writeRinex2ObsEpoch(nullptr, header_, epoch, options_, listing));
        EXPECT_EQ(writer_.writeObsEpoch(listing, epoch, options_), written);
    };
    fill(3630.5, 100);  // first epoch: every phase starts an arc, nothing to compare
    fill(3690.5, 101);  // two intervals later, L1 counter changed
    // The counter is unchanged from the previous epoch, and the expected L1 flag goes back to 0.
    fill(3720.5, 101);
    writer_.dropObsFile();
    fill(3750.5, 101, false);  // after the pass: nothing more reaches the file

    // g0 stops just before the L1 LLI digit, so each epoch's expected line can splice in the flag:
    // 0, then 1 after the counter change, then 0 again.
    const std::string g0 = "G05  21234567.891 7 111587034.456";
    const std::string g0tail = "7     -1234.567 7        45.250  ";
    // Slot 5 from the second code position, then LLI 0 and SSI 4 ("04") and 32 blank columns for
    // Doppler and strength.
    const std::string g5 = "  21234570.250 4  86950001.750";
    // TOW 3630.5 s is 1 h 0 min 30.5 s into the week, printed "01 00 30.5000000"; 3720.5 s gives
    // 01:02:00.5, with the seconds right-aligned as " 0.5000000"; the fourth epoch came after
    // dropObsFile and is absent.
    const std::vector<std::string> expected = {
        "> 2021 02 14 01 00 30.5000000  0002",
        g0 + "0" + g0tail + g5 + "04" + sp(32),
        "E11  23000001.250 6 120000001.50006" + sp(32),
        "> 2021 02 14 01 01 30.5000000  0002",
        g0 + "1" + g0tail + g5 + "04" + sp(32),
        "E11  23000001.250 6 120000001.50006" + sp(32),
        "> 2021 02 14 01 02  0.5000000  0002",
        g0 + "0" + g0tail + g5 + "04" + sp(32),
        "E11  23000001.250 6 120000001.50006" + sp(32),
    };
    const auto lines = records();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST_F(Rinex3RecordsTest, EmptyListingWritesNothing) {
    openWithHeader();
    EpochListing listing;
    ObsEpoch epoch;
    // With no satellite listed, neither an epoch line nor any satellite line is written, and the
    // call reports false.
    EXPECT_FALSE(writer_.writeObsEpoch(listing, epoch, options_));
    EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace obsforge
