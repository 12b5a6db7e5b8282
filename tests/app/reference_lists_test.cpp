/*
 * Checks the two built-in lists the dialog fills its combo boxes from: the country table of 249
 * three-letter codes with names, and the 176 antenna type strings. Each test calls countryTable()
 * or antennaTypes() directly and checks counts, both ends, fixed entries and the default, then the
 * shape and uniqueness of every entry.
 */
#include "app/reference_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "rinex/header_records.h"

namespace obsforge {
namespace {

TEST(ReferenceLists, CountryTableHoldsTheAlpha3CodesInOrder) {
    const auto& table = countryTable();
    ASSERT_EQ(table.size(), 249u);
    EXPECT_EQ(table.front().code, "ABW");
    EXPECT_EQ(table.back().code, "ZWE");
    // kDefaultCountryEntry must index the USA row, the country the dialog's combo starts on.
    EXPECT_EQ(table[kDefaultCountryEntry].code, "USA");
    EXPECT_EQ(table[kDefaultCountryEntry].name, "United States");
    std::set<std::string_view> codes;
    for (size_t i = 0; i < table.size(); ++i) {
        const auto code = table[i].code;
        ASSERT_EQ(code.size(), 3u) << i;
        EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) {
            return c >= 'A' && c <= 'Z';
        })) << code;
        EXPECT_FALSE(table[i].name.empty()) << code;
        if (i > 0) {
            // Strictly increasing codes prove the table is sorted and has no adjacent repeats; the
            // set size below catches repeats anywhere.
            EXPECT_LT(table[i - 1].code, code) << "order at " << i;
        }
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 249u);
    // Names of the older editions.
    auto name = [&](std::string_view code) {
        for (const auto& entry : table)
            if (entry.code == code) return entry.name;
        return std::string_view();
    };
    EXPECT_EQ(name("SWZ"), "Swaziland");
    EXPECT_EQ(name("CZE"), "Czech Republic");
    EXPECT_EQ(name("MKD"), "Macedonia, the former Yugoslav Republic of");
}

TEST(ReferenceLists, AntennaListStartsWithTheEnginesDefault) {
    const auto& types = antennaTypes();
    ASSERT_EQ(types.size(), 176u);
    // The first entry must equal kMakerDefaultAntennaCode from the RINEX header records.
    EXPECT_EQ(types[0], kMakerDefaultAntennaCode);
    std::set<std::string_view> unique;
    for (const auto type : types) {
        EXPECT_FALSE(type.empty());
        // Twenty characters is the width of the RINEX antenna type field, so a longer entry would
        // not fit the header.
        EXPECT_LE(type.size(), 20u) << type;
        unique.insert(type);
    }
    // An equal set size means no antenna type appears twice.
    EXPECT_EQ(unique.size(), types.size());
    EXPECT_EQ(types[11], "3S-02-1AERO-CR");
    EXPECT_EQ(types[175], "GPPNULLATENNA");
    EXPECT_NE(std::find(types.begin(), types.end(), "BLOCK IIR-M"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "MPLL1/L2_SURV"), types.end());
}

}  // namespace
}  // namespace obsforge
