#pragma once

// Text of a site log in ASCII, the only characters a RINEX header holds: letters
// of other alphabets are written as their plain Latin letters (é as e, ß as ss)
// instead of being dropped.

#include <string>
#include <string_view>

namespace obsforge {

// How the bytes above 127 of a file are read: UTF-8 when the whole file is valid
// UTF-8, else one character per byte (Latin-1, with the Windows additions).
enum class TextEncoding { Utf8, Latin1 };

bool isValidUtf8(std::string_view text);

struct AsciiText {
    std::string text;      // the characters in ASCII
    bool changed = false;  // a character was written another way
    bool unknown = false;  // a character with no Latin form became '?'
};
AsciiText toAscii(std::string_view text, TextEncoding encoding);

// The text as UTF-8 (Latin-1 bytes converted), to be quoted in a note.
std::string asUtf8(std::string_view text, TextEncoding encoding);

}  // namespace obsforge
