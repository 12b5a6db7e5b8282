#include "rinex/number_fields.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace obsforge {

namespace {

// "%.<precision>e" of a finite value, as the C library writes it in the "C" locale.
struct Scientific {
    std::array<char, 64> buffer{};
    size_t size = 0;
    size_t ePos = 0;   // position of 'e'
    int exponent = 0;  // decimal exponent
    size_t exponentDigits = 0;
};

bool toScientific(double value, int precision, Scientific& out) {
    if (!std::isfinite(value)) return false;
    auto result = std::to_chars(out.buffer.data(), out.buffer.data() + out.buffer.size(), value,
                                std::chars_format::scientific, precision);
    if (result.ec != std::errc()) return false;
    out.size = static_cast<size_t>(result.ptr - out.buffer.data());
    const char* e = static_cast<const char*>(std::memchr(out.buffer.data(), 'e', out.size));
    if (e == nullptr) return false;
    out.ePos = static_cast<size_t>(e - out.buffer.data());
    out.exponentDigits = out.size - out.ePos - 2;
    int magnitude = 0;
    for (size_t i = out.ePos + 2; i < out.size; ++i)
        magnitude = magnitude * 10 + (out.buffer[i] - '0');
    out.exponent = out.buffer[out.ePos + 1] == '-' ? -magnitude : magnitude;
    return true;
}

// The exponent shapes the widened text accepts: two digits, the first 0 or 1.
bool exponentAccepted(const Scientific& s) {
    return s.exponentDigits == 2 && s.exponent >= -19 && s.exponent <= 19;
}

}  // namespace

bool widenExponent(std::string& text) {
    std::string scratch;
    scratch.reserve(text.size() + 1);
    int state = 0;
    size_t i = 0;
    while (state != 10) {
        if (i >= text.size()) return false;
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        switch (state) {
            case 0:
                if (c != ' ') return false;
                state = 1;
                break;
            case 1:
            case 2:
                if (c == ' ' || c == '-') {
                    scratch += c;
                    state = 2;
                } else if (state == 2 && digit) {
                    scratch += c;
                    state = 3;
                } else {
                    return false;
                }
                break;
            case 3:
                if (c != '.') return false;
                scratch += c;
                state = 4;
                break;
            case 4:
                if (digit) {
                    scratch += c;
                } else if (c == 'e') {
                    scratch += c;
                    state = 6;
                } else {
                    return false;
                }
                break;
            case 6:
                if (c != '+' && c != '-') return false;
                scratch += c;
                state = 7;
                break;
            case 7:
                if (c != '0' && c != '1') return false;
                scratch += '0';
                scratch += c;
                state = 9;
                break;
            case 9:
                if (!digit) return false;
                scratch += c;
                // A third exponent digit (e+1xx) would otherwise slip through here.
                if (i + 1 != text.size()) return false;
                state = 10;
                continue;  // the exponent's last digit ends the text
        }
        ++i;
    }
    text = std::move(scratch);
    return true;
}

bool formatFractionD19(double value, FieldText& out, bool fortranD) {
    out.clear();
    Scientific s;
    // "%20.12e" has the blank(s) widenExponent needs exactly when the exponent has two
    // digits, so the exponent range is the only condition.
    if (!toScientific(value, 12, s) || !exponentAccepted(s)) return false;
    const bool negative = s.buffer[0] == '-';
    const char* mantissa = s.buffer.data() + (negative ? 1 : 0);  // "d.dddddddddddd"
    char* o = out.text.data();
    o[0] = ' ';
    o[1] = negative ? '-' : ' ';
    o[2] = '.';
    o[3] = mantissa[0];
    std::memcpy(o + 4, mantissa + 2, 11);  // the twelfth decimal is dropped
    o[15] = fortranD ? 'D' : 'E';
    const int exponent = s.exponent + 1;  // the point moved one place to the left
    const int magnitude = exponent < 0 ? -exponent : exponent;
    o[16] = exponent < 0 ? '-' : '+';
    o[17] = static_cast<char>('0' + magnitude / 10);
    o[18] = static_cast<char>('0' + magnitude % 10);
    return true;
}

bool formatScientificD(double value, FieldText& out, int width, int precision, bool fortranD) {
    out.clear();
    if (width < 1 || width > static_cast<int>(out.text.size()) - 2 || precision < 1 ||
        precision > 30) {
        return false;
    }
    Scientific s;
    if (!toScientific(value, precision, s) || !exponentAccepted(s)) return false;
    // The library's text of width + 1 must start with a blank and then hold a blank or
    // the minus sign; the result is that text without its first character.
    const bool negative = s.buffer[0] == '-';
    const size_t needed = s.size + (negative ? 1 : 2);
    const size_t fieldWidth = static_cast<size_t>(width) + 1;
    if (needed > fieldWidth) return false;
    const size_t pad = static_cast<size_t>(width) - s.size;
    char* o = out.text.data();
    std::memset(o, ' ', pad);
    std::memcpy(o + pad, s.buffer.data(), s.size);
    o[pad + s.ePos] = fortranD ? 'D' : 'E';
    return true;
}

}  // namespace obsforge
