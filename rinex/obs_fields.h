#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace obsforge {

namespace detail {
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
}  // namespace detail

// Writes "%<width>.<precision>f" of `value` into out[0, width), right-aligned, with the
// C library's exact decimal rounding. Returns false, leaving `out` untouched, when the
// value is not finite or its text needs more than `width` characters: a field is never
// allowed to push the columns after it. Precision 0..9, width at most 40.
//
// The observation writers print millions of these per hour of data, so the common case
// is done with integer digits; values too large for that, and values whose scaled
// fraction lies too close to one half to decide the rounding from a double product, go
// through std::to_chars, which rounds exactly like printf in the C locale.
inline bool formatFixed(char* out, int width, int precision, double value) {
    static constexpr double kScale[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (precision < 0 || precision > 9 || width <= 0 || width > 40) return false;
    if (!std::isfinite(value)) return false;
    const bool negative = std::signbit(value);
    const double scaled = std::fabs(value) * kScale[precision];
    if (scaled < 9.0e15) {
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;  // exact
        // The product is off by at most half a unit in its last place; eight units
        // keep the decision on the right side of one half.
        const double margin = scaled * 0x1p-50;
        if (std::fabs(fraction - 0.5) > margin) {
            static constexpr uint64_t kIntScale[10] = {
                1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
            const uint64_t rounded = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            uint64_t integer = rounded / kIntScale[precision];
            auto decimals = static_cast<uint32_t>(rounded % kIntScale[precision]);
            char text[48];
            char* end = text + sizeof text;
            char* p = end;
            int digits = precision;
            for (; digits >= 2; digits -= 2) {
                p -= 2;
                std::memcpy(p, detail::kDigitPairs + (decimals % 100) * 2, 2);
                decimals /= 100;
            }
            if (digits == 1) *--p = static_cast<char>('0' + decimals);
            if (precision > 0) *--p = '.';
            while (integer >= 100) {
                p -= 2;
                std::memcpy(p, detail::kDigitPairs + (integer % 100) * 2, 2);
                integer /= 100;
            }
            if (integer >= 10) {
                p -= 2;
                std::memcpy(p, detail::kDigitPairs + integer * 2, 2);
            } else {
                *--p = static_cast<char>('0' + integer);
            }
            if (negative) *--p = '-';
            const int length = static_cast<int>(end - p);
            if (length > width) return false;
            std::memset(out, ' ', static_cast<size_t>(width - length));
            std::memcpy(out + (width - length), p, static_cast<size_t>(length));
            return true;
        }
    }
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return false;
    const int length = static_cast<int>(result.ptr - text);
    if (length > width) return false;
    for (int i = 0; i < width - length; ++i) out[i] = ' ';
    for (int i = 0; i < length; ++i) out[width - length + i] = text[i];
    return true;
}

// A single-character digit field ("%1u"/"%d" of a 0..9 value); a value outside 0..9
// would widen the line and is written as a blank (unknown).
inline char digitChar(int value) {
    return value >= 0 && value <= 9 ? static_cast<char>('0' + value) : ' ';
}

// Two digits with a leading zero ("%02u") of 0..99; `out` gets 2 characters.
inline void twoDigits(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + (value / 10) % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// A header text made safe for its field: only printable ASCII is kept (control
// characters and bytes of other encodings would break or shift the line), then cut to
// `width` characters. Texts from logs and from the user both pass through here.
inline std::string headerText(std::string_view text, size_t width) {
    std::string out;
    out.reserve(text.size() < width ? text.size() : width);
    for (char c : text) {
        if (out.size() >= width) break;
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) out.push_back(c);
    }
    return out;
}

}  // namespace obsforge
