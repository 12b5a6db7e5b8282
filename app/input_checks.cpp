/*
 * Reads numbers from the dialog's edit texts without depending on the locale, and builds on those
 * readings the angle packing and the week and time-of-week checks. Both readers skip leading
 * blanks, stop at the first character that is not part of a number, and give 0 when there is none.
 */
#include "app/input_checks.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace obsforge {

namespace {

bool isBlank(char c) {
    // A space, or any character from tab to carriage return (\t \n \v \f \r): the blanks of the C
    // locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view skipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return text.substr(i);
}

}  // namespace

int32_t readInteger32(std::string_view text) {
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Accumulate with saturation, as a 32-bit strtol would clamp.
    const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
    // The negative limit is one larger: "-2147483648" reads exactly, "99999999999" stops at
    // 2147483647 and "-99999999999" stops at -2147483648.
    int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) magnitude = limit;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

double readDecimal(std::string_view text) {
    text = skipBlanks(text);
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        // from_chars accepts no '+', so the sign is stripped here. "+-5" is refused with 0, since
        // from_chars would otherwise read -5.
        if (!text.empty() && text[0] == '-') return 0;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // The C library gives the huge value of the right sign.
        return startsWithMinus(text) ? -HUGE_VAL : HUGE_VAL;
    }
    // Text with no number, such as "" or "abc", reads as 0.
    if (error != std::errc{}) return 0;
    (void)end;
    return value;
}

bool startsWithMinus(std::string_view text) {
    text = skipBlanks(text);
    return !text.empty() && text[0] == '-';
}

double packAngle(std::string_view degrees, std::string_view minutes, std::string_view seconds) {
    const double packed = std::abs(double(readInteger32(degrees))) * 10000 +
                          std::abs(double(readInteger32(minutes))) * 100 +
                          std::abs(readDecimal(seconds));
    return startsWithMinus(degrees) ? -packed : packed;
}

std::string weekOrTowProblem(std::string_view text, bool timeOfWeek, int32_t* value) {
    const int32_t reading = readInteger32(text);
    if (value) *value = reading;
    if (text.empty()) return "Value not specified, enter a value >= 0 to use this feature";
    // The order matters. Saturation is tested before zero and sign, so "-99999999999" gets the
    // out-of-range message. The zero test refuses both "0" and text with no digits.
    if (reading == std::numeric_limits<int32_t>::min())
        return "Value is negative and out of range, enter a value >= 0 to use this feature";
    if (reading == 0) return "Value is not a valid number, enter a value >= 0 to use this feature";
    if (reading == std::numeric_limits<int32_t>::max())
        return "Value is positive and out of range, enter a value >= 0 to use this feature";
    if (reading < 0) return "Value is negative, enter a value >= 0 to use this feature";
    // With timeOfWeek, "604800" passes and "604801" is refused; weeks have no upper bound here.
    if (timeOfWeek && reading > kSecondsPerWeek)
        return "Value is not a valid TOW , enter a value >= 0 and <= 604800 to use this feature";
    return {};
}

}  // namespace obsforge
