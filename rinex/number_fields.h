#pragma once

#include <array>
#include <string>
#include <string_view>

namespace obsforge {

// A formatted number field: zero-terminated text, empty after a refusal.
struct FieldText {
    std::array<char, 40> text{};

    std::string_view view() const { return std::string_view(text.data()); }
    bool empty() const { return text[0] == '\0'; }
    void clear() { text.fill('\0'); }
};

// Rewrites the C library's "%e" text (leading blank, two-digit exponent) into the
// fixed shape with one leading blank fewer and a three-digit exponent:
// "  1.2e+04" -> " 1.2e+004". Only decimal exponents -19..+19 pass; anything else is
// refused and the text is left unchanged.
bool widenExponent(std::string& text);

// The 19-character broadcast-orbit field with the mantissa below one:
// "  .123456780000D+05" for 12345.678 (letter E when `fortranD` is false). The twelve
// mantissa digits are the first twelve of "%.12e" (the thirteenth is dropped, not
// rounded). Refused (empty `out`, false) for decimal exponents outside -19..+19,
// infinities and NaNs.
bool formatFractionD19(double value, FieldText& out, bool fortranD);

// "%<width>.<precision>e" with a two-digit exponent and the letter D (or E):
// width 12, precision 4 gives "  1.1176D-08". Refused (empty `out`, false) when the
// value's exponent lies outside -19..+19, when the field has no room for the
// blank(s) the shape needs, for precision 0 and for widths above 38.
bool formatScientificD(double value, FieldText& out, int width, int precision, bool fortranD);

}  // namespace obsforge
