#pragma once

#include <array>
#include <string_view>

namespace obsforge {

// One country of the RINEX 3 file-name country part: ISO 3166-1 alpha-3 code
// and the English short name of the standard's older editions.
struct CountryEntry {
    std::string_view code;
    std::string_view name;
};

// The 249 officially assigned alpha-3 codes in alphabetical order of the code.
inline constexpr int kCountryCount = 249;
const std::array<CountryEntry, kCountryCount>& countryTable();
// Entry that the dialog selects at start-up ("USA").
inline constexpr int kDefaultCountryEntry = 234;

// Antenna types offered for the RINEX headers: eleven maker codes, then the IGS
// codes. Entry 0 is the engine's default antenna; entry 9 the initial choice.
inline constexpr int kAntennaCount = 176;
inline constexpr int kMakerAntennaCount = 11;
inline constexpr int kInitialAntennaEntry = 9;
const std::array<std::string_view, kAntennaCount>& antennaTypes();

// Output interval choices; entry 0 lets the engine detect the interval.
inline constexpr std::array<std::string_view, 7> kIntervalEntries{"auto", "1",  "2", "5",
                                                                  "10",   "15", "30"};

// Monument and receiver number choices of the RINEX 3 file names.
inline constexpr std::array<std::string_view, 10> kDigitEntries{"0", "1", "2", "3", "4",
                                                                "5", "6", "7", "8", "9"};
inline constexpr int kInitialMonumentEntry = 1;
inline constexpr int kInitialReceiverEntry = 2;

}  // namespace obsforge
