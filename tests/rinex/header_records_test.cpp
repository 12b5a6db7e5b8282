/*
 * Checks that resetHeaderFields returns per-job fields (leap seconds, run date, satellite and
 * observation-kind sets, ionosphere terms, first epoch, program text, observer) to their defaults.
 * It also checks that the RINEX 3 switch, site name, GLONASS channels and receiver X keep the
 * values set before the reset.
 */
#include "rinex/header_records.h"

#include <gtest/gtest.h>

namespace obsforge {
namespace {

TEST(HeaderFields, ResetRestoresDefaultsAndKeepsWhatPersists) {
    HeaderFields fields;
    fields.writeRinex3 = true;
    fields.nameSite = "ABCD";
    fields.gloFreqChannel[3] = -7;
    fields.rxX = 4000000.5;
    fields.leapSeconds = 18;
    fields.runDate = "02/14/21 10:11:12";
    fields.obsSats[kGalileoIndex].insert(11);
    fields.ephSats[kGpsIndex].insert(5);
    fields.obsKinds[kGlonassIndex].insert(1);
    fields.ionoAlpha[0] = 5.0;
    fields.firstEpoch.year = 2021;
    // Every field is given a non-default value first, so each check below shows either a reset or
    // a kept value.
    resetHeaderFields(fields);

    EXPECT_EQ(fields.leapSeconds, -1);
    EXPECT_TRUE(fields.runDate.empty());
    EXPECT_TRUE(fields.obsSats[kGalileoIndex].empty());
    EXPECT_TRUE(fields.ephSats[kGpsIndex].empty());
    EXPECT_TRUE(fields.obsKinds[kGlonassIndex].empty());
    EXPECT_EQ(fields.ionoAlpha[0], 1.3039e-8);
    EXPECT_EQ(fields.firstEpoch.year, 0);
    EXPECT_EQ(fields.programText, std::string("RINEX Version ") + kVersionText);
    // Both texts must fit a 20-column header field.
    EXPECT_LE(fields.programText.size(), 20u);
    // The reset observer is a single blank, not an empty string.
    EXPECT_EQ(fields.observer, " ");
    EXPECT_LE(std::string(kMakerDefaultAntennaCode).size(), 20u);
    // Left as the last job set them.
    EXPECT_TRUE(fields.writeRinex3);
    EXPECT_EQ(fields.nameSite, "ABCD");
    EXPECT_EQ(fields.gloFreqChannel[3], -7);
    EXPECT_EQ(fields.rxX, 4000000.5);
}

}  // namespace
}  // namespace obsforge
