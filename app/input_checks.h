#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace obsforge {

// Reads the leading integer of a text as the C library does (blanks, sign,
// digits; 0 when there are none), saturating at the limits of a 32-bit long.
int32_t readInteger32(std::string_view text);

// Reads the leading decimal number of a text as the C library does, but always
// with a point as the decimal separator, whatever the user's locale.
double readDecimal(std::string_view text);

// True when the text's first non-blank character is a minus sign, so that
// "-0" counts as negative.
bool startsWithMinus(std::string_view text);

// Packs degrees, minutes and seconds as sign x (|deg| x 10000 + |min| x 100 +
// |sec|). The sign comes from the degrees text, so "-0" 30' packs as -3000.
double packAngle(std::string_view degrees, std::string_view minutes, std::string_view seconds);

// The check of a start or end week or time of week: the message to show, or
// an empty text when the field is accepted; `value` receives the reading.
std::string weekOrTowProblem(std::string_view text, bool timeOfWeek, int32_t* value);

inline constexpr int32_t kSecondsPerWeek = 604800;

}  // namespace obsforge
