/*
 * Checks formatFixed against snprintf with the same width and precision, over edge values, random
 * magnitudes and near-half ties. It also requires formatFixed to refuse NaN, infinity and values
 * too wide for the field. Finally it checks that headerText keeps only printable ASCII, cut to a
 * width.
 */
#include "rinex/obs_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace obsforge {
namespace {

// The fast path must print exactly what printf prints, or refuse what does not fit.
void expectLikePrintf(double value, int width, int precision) {
    char expected[512];
    // snprintf returns the full length it would need even when that is wider than width, so length
    // > width marks a value whose text cannot fit the field.
    const int length = std::snprintf(expected, sizeof expected, "%*.*f", width, precision, value);
    char out[41];
    // Filling with '#' lets the final check catch any byte written at out[width], one past the
    // field.
    std::fill(out, out + sizeof out, '#');
    const bool ok = formatFixed(out, width, precision, value);
    if (length <= width) {
        ASSERT_TRUE(ok) << expected;
        ASSERT_EQ(std::string(out, static_cast<size_t>(width)), expected) << value;
    } else {
        ASSERT_FALSE(ok) << expected;
    }
    ASSERT_EQ(out[width], '#');  // never past its field
}

TEST(FormatFixedTest, MatchesPrintf) {
    const double edgeValues[] = {0.0,
                                 -0.0,
                                 0.0005,
                                 -0.0005,
                                 0.0625,
                                 2.5,
                                 0.0015,
                                 1e-300,
                                 -1e-12,
                                 59.99999995,
                                 9999999999.999,
                                 9999999999.9995,
                                 -999999999.999,
                                 1e15,
                                 4503599627370496.5};
    for (double v : edgeValues) {
        for (int precision : {3, 4, 7}) expectLikePrintf(v, 14, precision);
    }
    std::mt19937_64 random(2021);
    std::uniform_real_distribution<double> exponent(-6, 13);
    std::uniform_int_distribution<int> halves(0, 1 << 30);
    for (int i = 0; i < 50000; ++i) {
        // Magnitudes from 1e-6 to 1e13 with a random sign, each checked at two width and precision
        // pairs.
        double v = std::pow(10.0, exponent(random)) * (random() & 1 ? -1 : 1);
        expectLikePrintf(v, 14, 3);
        expectLikePrintf(v, 11, 7);
        // Exact and near halves of the last digit.
        const double tie = halves(random) / 2048.0;
        expectLikePrintf(tie, 14, 3);
        expectLikePrintf(std::nextafter(tie, 0.0), 14, 3);
        // This neighbour is checked at four decimals rather than three.
        expectLikePrintf(std::nextafter(tie, 1e9), 14, 4);
    }
}

TEST(FormatFixedTest, RefusesWhatHasNoText) {
    char out[14];
    EXPECT_FALSE(formatFixed(out, 14, 3, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(formatFixed(out, 14, 3, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(formatFixed(out, 14, 3, 12345678901.0));  // 15 characters
}

TEST(HeaderTextTest, KeepsPrintableAsciiCutToWidth) {
    EXPECT_EQ(headerText("ab\x01"
                         "c\td\r\n\x7f"
                         "e\xc3\xa9"
                         "f",
                         20),
              "abcdef");
    EXPECT_EQ(headerText(std::string(300, 'x'), 20), std::string(20, 'x'));
    // Leading newlines are dropped before the cut, so the two kept characters are "ab".
    EXPECT_EQ(headerText("\n\n\nabc", 2), "ab");
}

}  // namespace
}  // namespace obsforge
