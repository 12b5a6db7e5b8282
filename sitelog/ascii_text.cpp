/*
 * Turns site-log text into the ASCII a RINEX header holds, and into UTF-8 for notes that quote it.
 * decode reads one character at a time: as UTF-8 when the caller chose UTF-8 and the bytes there
 * form a valid sequence, otherwise as one Latin-1 byte, with the Windows table filling bytes 0x80
 * to 0x9F. toAscii maps each character above 127 through latinForm's tables and switch, and writes
 * '?' for a character without a form. asUtf8 re-encodes the decoded characters with appendUtf8.
 * isValidUtf8 lets a caller choose one encoding for a whole text.
 */
#include "sitelog/ascii_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace obsforge {

namespace {

// U+00A0 to U+00FF.
constexpr std::array<const char*, 96> kLatin1 = {
    " ",   "!",   "c", "L", "?", "Y", "|",  "S", "\"", "(c)", "a", "<<", "-",   "-",   "(R)", "-",
    "deg", "+/-", "2", "3", "'", "u", "P",  ".", ",",  "1",   "o", ">>", "1/4", "1/2", "3/4", "?",
    "A",   "A",   "A", "A", "A", "A", "AE", "C", "E",  "E",   "E", "E",  "I",   "I",   "I",   "I",
    "D",   "N",   "O", "O", "O", "O", "O",  "x", "O",  "U",   "U", "U",  "U",   "Y",   "Th",  "ss",
    "a",   "a",   "a", "a", "a", "a", "ae", "c", "e",  "e",   "e", "e",  "i",   "i",   "i",   "i",
    "d",   "n",   "o", "o", "o", "o", "o",  "/", "o",  "u",   "u", "u",  "u",   "y",   "th",  "y"};

// U+0100 to U+017F: the letters of central and northern European languages.
constexpr std::array<const char*, 128> kLatinExtendedA = {
    "A", "a", "A",  "a",  "A", "a", "C", "c", "C", "c",  "C", "c", "C", "c", "D", "d",
    "D", "d", "E",  "e",  "E", "e", "E", "e", "E", "e",  "E", "e", "G", "g", "G", "g",
    "G", "g", "G",  "g",  "H", "h", "H", "h", "I", "i",  "I", "i", "I", "i", "I", "i",
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L",  "l", "L", "l", "L", "l", "L",
    "l", "L", "l",  "N",  "n", "N", "n", "N", "n", "'n", "N", "n", "O", "o", "O", "o",
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r",  "S", "s", "S", "s", "S", "s",
    "S", "s", "T",  "t",  "T", "t", "T", "t", "U", "u",  "U", "u", "U", "u", "U", "u",
    "U", "u", "U",  "u",  "W", "w", "Y", "y", "Y", "Z",  "z", "Z", "z", "Z", "z", "s"};

// Bytes 0x80 to 0x9F of a Windows Latin-1 file; 0: no character.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Marks a byte of the Windows range with no character; being above every code point, latinForm
// returns nullptr for it, so toAscii writes '?' and asUtf8 puts another code point in its place.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// The plain Latin form of a character above 127; nullptr when it has none.
const char* latinForm(char32_t c) {
    // Each table is indexed by the offset from its range's first code point; 96 and 128 entries
    // cover the two ranges exactly.
    if (c >= 0xA0 && c <= 0xFF) return kLatin1[c - 0xA0];
    if (c >= 0x100 && c <= 0x17F) return kLatinExtendedA[c - 0x100];
    // The mark itself is dropped; the base letter written before it stays, so a letter followed by
    // an accent comes out as the plain letter.
    if (c >= 0x300 && c <= 0x36F) return "";  // a combining accent: its letter stays
    switch (c) {
        case 0x0192:
            return "f";
        case 0x0218:
            return "S";  // Romanian comma below
        case 0x0219:
            return "s";
        case 0x021A:
            return "T";
        case 0x021B:
            return "t";
        case 0x02C6:
            return "^";
        case 0x02DC:
            return "~";
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case 0x2015:
            return "-";
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x201B:
        case 0x2032:
            return "'";
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x201F:
        case 0x2033:
            return "\"";
        case 0x2020:
        case 0x2021:
            return "+";
        case 0x2022:
            return "*";
        case 0x2026:
            return "...";
        case 0x2030:
            return "%o";
        case 0x2039:
            return "<";
        case 0x203A:
            return ">";
        case 0x20AC:
            return "EUR";
        case 0x2122:
            return "TM";
        case 0x2007:
        case 0x2009:
        case 0x200A:
        case 0x202F:
            return " ";
        case 0x200B:
        case 0xFEFF:
            return "";  // invisible
        // No form: toAscii writes '?' and sets `unknown`.
        default:
            return nullptr;
    }
}

// The length of the UTF-8 sequence starting at `at` and its character;
// 0 when the bytes there are no valid UTF-8.
size_t decodeUtf8(std::string_view text, size_t at, char32_t& c) {
    // Bytes are cast to uint8_t because char may be signed, which would break the range tests
    // below.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        // The mask keeps the lead byte's payload bits; each continuation byte then adds six more.
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, not read past the end.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte must be 10xxxxxx. Worked: bytes 0xC3 0xA9 give c = 0x03, then
        // (0x03 << 6) | 0x29 = 0xE9, length 2.
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// The character at `at` and its length in bytes.
size_t decode(std::string_view text, size_t at, TextEncoding encoding, char32_t& c) {
    if (encoding == TextEncoding::Utf8) {
        // An invalid sequence falls back to reading one byte as Latin-1, so a stray byte in a
        // UTF-8 text still yields a character and the loop moves on by one.
        if (const size_t length = decodeUtf8(text, at, c)) return length;
    }
    const uint8_t byte = static_cast<uint8_t>(text[at]);
    // Bytes outside 0x80 to 0x9F are their own code points under Latin-1.
    c = byte >= 0x80 && byte <= 0x9F ? kWindows1252[byte - 0x80] : byte;
    if (c == 0) c = kNoCharacter;
    return 1;
}

// Encodes by range into one to four bytes; the callers never pass kNoCharacter, which asUtf8
// replaces first.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    char32_t c = 0;
    // Stops at the first invalid sequence; an empty text is valid.
    for (size_t at = 0; at < text.size();) {
        const size_t length = decodeUtf8(text, at, c);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

AsciiText toAscii(std::string_view text, TextEncoding encoding) {
    AsciiText result;
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    // With every byte below 0x80 the text is copied unchanged and `changed` stays false.
    if (ascii) {  // nearly every value of every site log
        result.text.assign(text);
        return result;
    }
    result.text.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        // decode always returns at least 1, so the loop ends.
        at += decode(text, at, encoding, c);
        if (c < 0x80) {
            result.text += static_cast<char>(c);
            continue;
        }
        // Any character above 127 counts as changed, even a combining mark written as nothing.
        result.changed = true;
        if (const char* form = latinForm(c)) {
            result.text += form;
        } else {
            result.text += '?';
            result.unknown = true;
        }
    }
    return result;
}

std::string asUtf8(std::string_view text, TextEncoding encoding) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at += decode(text, at, encoding, c);
        appendUtf8(out, c == kNoCharacter ? char32_t(0xFFFD) : c);
    }
    return out;
}

}  // namespace obsforge
