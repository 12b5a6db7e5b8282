/*
 * Tests the fixed-width number formatters formatFractionD19 and formatScientificD, and the helper
 * widenExponent, against reference versions that post-edit the C library's %e text step by step.
 * Worked cases pin single values, including refusals of exponents that do not fit two digits, of
 * infinity and NaN, and of fields too narrow or too wide. A bulk test compares both formatters
 * byte for byte with the references over edge values, a grid of powers of ten and 40000 seeded
 * random values. A refusal leaves the FieldText empty, which the helpers check against the
 * returned flag.
 */
#include "rinex/number_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace obsforge {
namespace {

// The fields as the C library's "%e" text post-edited step by step, kept deliberately
// naive: the fast routines must give the same bytes.
std::string referenceFraction(double value, bool fortranD) {
    char work[82];
    // For 12345.678 this gives "  1.234567800000e+04", which widenExponent turns into "
    // 1.234567800000e+004".
    std::snprintf(work, sizeof work, "%20.12e", value);
    std::string text = work;
    // A refused exponent gives the empty text that the formatter must give too.
    if (!widenExponent(text)) return "";
    char out[40] = {};
    // Copying 14 bytes after a blank keeps the sign place, the leading digit, the point and 11
    // decimals, so the 13th digit is cut, not rounded: "  1.23456780000".
    std::memcpy(out + 1, text.data(), 14);
    out[0] = ' ';
    char* point = std::strchr(out, '.');
    // Swapping the point with the digit before it gives "  .123456780000".
    std::swap(point[0], point[-1]);
    out[15] = fortranD ? 'D' : 'E';
    // atoi reads the sign and three digits at index 16, here +004. One is added because moving the
    // point left one place raises the exponent: 4 becomes 5, and zero's +00 becomes +01.
    const int exponent = std::atoi(text.c_str() + 16) + 1;
    // "%+2.2d" writes a sign and at least two digits, for example +05 or -03, which ends the
    // 19-column field.
    std::snprintf(out + 16, sizeof out - 16, "%+2.2d", exponent);
    return out;
}

std::string referenceScientific(double value, int width, int precision, bool fortranD) {
    char format[16];
    // One column more than width leaves room for the blank that widenExponent takes for the extra
    // exponent digit.
    std::snprintf(format, sizeof format, "%%%d.%de", width + 1, precision);
    char work[82];
    std::snprintf(work, sizeof work, format, value);
    std::string text = work;
    if (!widenExponent(text)) return "";
    // For 65536 at width 12: "%13.4e" gives "   6.5536e+04", widened to "  6.5536e+004". The first
    // 8 bytes, "  6.5536", are followed by D, the sign at index 9, and the last two exponent
    // digits from index 11: "  6.5536D+04".
    std::string out = text.substr(0, static_cast<size_t>(width - 4));
    out += fortranD ? 'D' : 'E';
    out += text[static_cast<size_t>(width - 3)];
    out += text.substr(static_cast<size_t>(width - 1), 2);
    return out;
}

std::string fraction(double value, bool fortranD = true) {
    FieldText f;
    const bool ok = formatFractionD19(value, f, fortranD);
    // The returned flag must agree with whether any text was written.
    EXPECT_EQ(ok, !f.empty()) << value;
    return std::string(f.view());
}

std::string scientific(double value, int width, int precision, bool fortranD = true) {
    FieldText f;
    const bool ok = formatScientificD(value, f, width, precision, fortranD);
    EXPECT_EQ(ok, !f.empty()) << value;
    return std::string(f.view());
}

TEST(WidenExponent, RewritesOrRefuses) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused, text unchanged
    };
    const Case cases[] = {
        {"  1.000000000000e+00", " 1.000000000000e+000"},
        {"  1.234567800000e+04", " 1.234567800000e+004"},
        {" -2.500000000000e-03", "-2.500000000000e-003"},
        {"  9.9e+19", " 9.9e+019"},
        {"  9.9e-19", " 9.9e-019"},
        {"1.000000000000e+00", nullptr},    // no leading blank
        {" 1.000000000000e+00", nullptr},   // positive needs two blanks
        {"  2.500000000000e+20", nullptr},  // exponent beyond 19
        {"  1.0e+100", nullptr},            // three exponent digits
        {" -1.0000e-100", nullptr},         // three digits, first one 1
        {"  1.0e+0", nullptr},              // end of text inside the exponent
        {"  1e+00", nullptr},               // no point
        {"                 inf", nullptr},
        {"  1.0E+00", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        const bool ok = widenExponent(text);
        EXPECT_EQ(ok, c.out != nullptr) << '"' << c.in << '"';
        // A refused text must stay exactly as it came in.
        EXPECT_EQ(text, c.out ? c.out : c.in) << '"' << c.in << '"';
    }
}

TEST(FormatFractionD19, WorkedValues) {
    struct Case {
        double value;
        bool fortranD;
        const char* text;  // "" : refused
    };
    const Case cases[] = {
        {12345.678, true, "  .123456780000D+05"},
        {-0.000123, true, " -.123000000000D-03"},
        {0.0, true, "  .000000000000D+01"},
        {-0.0, true, " -.000000000000D+01"},
        {1.0, true, "  .100000000000D+01"},
        {-1.0, true, " -.100000000000D+01"},
        {1.0, false, "  .100000000000E+01"},
        {-0.000123, false, " -.123000000000E-03"},
        {9.9999999999995, true, "  .100000000000D+02"},       // the library rounds up
        {1.2345678901234, true, "  .123456789012D+01"},       // 13th digit dropped
        {-9.87654321098765e-7, true, " -.987654321098D-06"},  // 13 digits 9.876543210988
        {0.5, true, "  .500000000000D+00"},
        {1e-19, true, "  .100000000000D-18"},
        {1e19, true, "  .100000000000D+20"},
        {9.9e19, true, "  .990000000000D+20"},
        {1e20, true, ""},
        {1e-20, true, ""},
        {9.9e-20, true, ""},
        {3e25, true, ""},
        {1e100, true, ""},
        {-1e-100, true, ""},
        {std::numeric_limits<double>::infinity(), true, ""},
        {std::numeric_limits<double>::quiet_NaN(), true, ""},
        {std::numeric_limits<double>::denorm_min(), true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fraction(c.value, c.fortranD), c.text) << c.value;
}

TEST(FormatScientificD, WorkedValues) {
    struct Case {
        double value;
        int width, precision;
        bool fortranD;
        const char* text;
    };
    const Case cases[] = {
        {1.1176e-08, 12, 4, true, "  1.1176D-08"},
        {-5.96e-08, 12, 4, true, " -5.9600D-08"},
        {65536, 12, 4, true, "  6.5536D+04"},
        {0.0, 12, 4, true, "  0.0000D+00"},
        {-0.0, 12, 4, true, " -0.0000D+00"},
        {65536, 12, 4, false, "  6.5536E+04"},
        {9.999951, 12, 4, true, "  1.0000D+01"},  // rounding carry into the exponent
        {-1e-100, 12, 4, true, ""},               // three-digit exponent
        {1e20, 12, 4, true, ""},
        {9.313225746155e-10, 19, 12, true, " 9.313225746155D-10"},
        {-1.7763568394e-15, 19, 12, true, "-1.776356839400D-15"},
        {1.0, 11, 4, true, " 1.0000D+00"},  // one blank is all the shape needs
        {1.0, 10, 4, true, ""},             // no room for the leading blank
        {-1.0, 11, 4, true, "-1.0000D+00"},
        {1.0, 12, 0, true, ""},  // no point: refused
        {1.0, 39, 4, true, ""},  // wider than the output buffer
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scientific(c.value, c.width, c.precision, c.fortranD), c.text)
            << c.value << " w=" << c.width << " p=" << c.precision;
    }
}

// Byte-for-byte agreement with the post-edited library text over values of every
// magnitude, both signs, the exponent edges and rounding carries.
TEST(NumberFields, MatchLibraryFormatting) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  9.9999999999995e+09,
                                  -9.9999999999995e+09,
                                  9.99999999999949,
                                  9.9999999999995e-20,
                                  9.99999999999951e+18,
                                  9.99995e+19,
                                  0.999999999999951,
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // Each power of ten from -101 to 101, with mantissas that carry when rounded, crosses the
    // two-digit exponent limit on both sides for both formatters.
    for (int e = -101; e <= 101; ++e) {
        for (double m : {1.0, 9.99999999999995, 5.0, 9.99995, 1.00005}) {
            values.push_back(m * std::pow(10.0, e));
            values.push_back(-m * std::pow(10.0, e));
        }
    }
    // A fixed seed makes every run test the same values.
    std::mt19937_64 random(20210214);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-25, 25);
    // Uniform 64-bit patterns read as doubles reach every exponent, including subnormals.
    std::uniform_int_distribution<uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
        double any;
        const uint64_t b = bits(random);
        std::memcpy(&any, &b, sizeof any);
        values.push_back(any);  // any magnitude, NaNs and infinities included
    }
    for (double v : values) {
        for (bool d : {true, false}) {
            // ASSERT stops at the first mismatch, so one fault cannot flood the output across tens
            // of thousands of values.
            ASSERT_EQ(fraction(v, d), referenceFraction(v, d)) << v;
            ASSERT_EQ(scientific(v, 12, 4, d), referenceScientific(v, 12, 4, d)) << v;
            ASSERT_EQ(scientific(v, 19, 12, d), referenceScientific(v, 19, 12, d)) << v;
        }
    }
}

}  // namespace
}  // namespace obsforge
