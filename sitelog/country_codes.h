#pragma once

// Country names as version 1 site logs write them ("Guadeloupe", "Great Britain",
// "Korea, Republic of") and the ISO 3166-1 alpha-3 codes of RINEX 3 long names.

#include <string>
#include <string_view>

namespace obsforge {

// The ISO 3166-1 alpha-3 code of a country name, or of a code written in its
// place, letter case, accents, punctuation and a leading "The" aside; empty when
// the name is unknown.
std::string countryCode(std::string_view name);

// A name as compared: lower-case ASCII letters and digits, words one blank apart.
std::string countryKey(std::string_view name);

}  // namespace obsforge
