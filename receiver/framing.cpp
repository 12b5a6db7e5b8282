/*
 * Reads a receiver log as a stream of bracketed frames and returns the next binary frame whose
 * checksum verifies, dealing with text lines and acknowledgements on the way. ReadNextMessage
 * builds a Reader for one call. Reader::run skips to a "[", collects and checks the tag, and reads
 * a two-byte little-endian length. It then either consumes a text line, which feeds
 * takeIdentityFromLine, or reads the payload, "*", four hex digits and CR LF and compares the CRC.
 * Every rejection goes to the optional observer. The CRC uses a byte table and eight slicing
 * tables derived from it at compile time.
 */
#include "receiver/framing.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace obsforge {

namespace {

// Entry i is the CRC (polynomial 0x1021, most significant bit first) of the single byte i shifted
// through a zero register eight times.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

// Tables for eight bytes at a time: entry k of a byte is its contribution when
// k more bytes follow it. Same result as the byte-wise loop, several times faster.
constexpr std::array<std::array<uint16_t, 256>, 8> makeSlicedTables() {
    std::array<std::array<uint16_t, 256>, 8> tables{};
    tables[0] = kCrcTable;
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) {
            // Each table extends the previous one by one more zero byte: shift left eight bits and
            // fold the byte that falls out back in through the byte table.
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = uint16_t((previous << 8) ^ kCrcTable[previous >> 8]);
        }
    }
    return tables;
}

constexpr std::array<std::array<uint16_t, 256>, 8> kSlicedCrc = makeSlicedTables();

// Checked before the trailing-"B" test in ClassifyTag, so these names are always reported as
// decoded binaries.
constexpr std::string_view kDecodedNames[] = {
    "[ALM1B]", "[EPHEM1B]", "[MEAS1B]", "[MEAS2B]", "[MEAS3B]", "[PVT1B]", "[PVT2B]", "[PVT3B]",
};

// Only tags whose second-to-last character is 'B' are looked up here; a 'B' tag matching neither
// list is unlisted.
constexpr std::string_view kOtherBinaryNames[] = {
    "[CHNLSTATUS1B]",     "[CODENAVSTATUS1B]", "[ECHODGPSB]",        "[ECHOOTA1B]",
    "[IMUECHOB]",         "[INSSOLUTION1B]",   "[MBRTK1B]",          "[MULTIPLELBSELB]",
    "[NAVCONFIG1B]",      "[OSCFREQB]",        "[OSCMODELB]",        "[PHASENAVSTATUS1B]",
    "[PHASENAVSTATUS2B]", "[QSSTATUS1B]",      "[RTKSTATUS1B]",      "[RTKSTATUS2B]",
    "[RTKSTATUS3B]",      "[RTKSTATUS4B]",     "[RTKRADIOSTATUS1B]", "[RTKXSTATUS1B]",
    "[LQ3STATUS1B]",      "[LQCOASTSTATUS1B]", "[LQDATA1B]",         "[LQSEARCHPOSB]",
    "[LQSATLIST1B]",      "[LQSTATUS1B]",      "[LQXSTATUS1B]",      "[LQRXSTATUS1B]",
    "[SPECTRUMB]",        "[LUMIQUADALM1B]",   "[START1B]",          "[TRIPLELBSELB]",
    "[TXRXINFOB]",
};

// Brackets are allowed because the whole "[NAME]", brackets included, is tested.
bool isTagCharacter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '[' || c == ']';
}

// Any other character gives -1, which makes ParseCrcText refuse the checksum.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Splits at runs of commas and spaces, leading ones skipped; the line end stays
// attached to the last token until it is cleaned.
std::vector<std::string_view> splitTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ')) ++i;
        if (i >= text.size()) break;
        size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != ' ') ++i;
        tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Drops quotes, spaces and commas wherever they appear, then trims whitespace (CR and LF included)
// from both ends; "\"ABC\"\r\n" becomes "ABC".
std::string cleanToken(std::string_view token) {
    std::string cleaned;
    for (char c : token) {
        if (c != '"' && c != ' ' && c != ',') cleaned.push_back(c);
    }
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t begin = 0, end = cleaned.size();
    while (begin < end && isSpace(cleaned[begin])) ++begin;
    while (end > begin && isSpace(cleaned[end - 1])) --end;
    return cleaned.substr(begin, end - begin);
}

bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The product line must carry a first whitespace-delimited token of at most 95 characters.
bool hasProductToken(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && isBlank(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !isBlank(rest[i])) ++i;
    return i > start && i - start <= 95;
}

// On a product line the first token becomes the type and the second the serial (empty when
// absent). A rest such as ",,," passes hasProductToken but splits into nothing, which clears the
// type and sets the serial to "UNKNOWN". On a version line the third token is taken only when the
// first is "NAV".
void takeIdentityFromLine(std::string_view line, ReceiverIdentity& identity) {
    constexpr std::string_view kProduct = "[PRODUCTINFO]";
    constexpr std::string_view kVersion = "[VERSION]";
    // Only lines ending in CR LF are used, so a line that lost its start or its end changes
    // nothing.
    if (line.size() < 2 || line[line.size() - 2] != '\r' || line.back() != '\n') return;
    if (line.starts_with(kProduct)) {
        std::string_view rest = line.substr(kProduct.size());
        if (!hasProductToken(rest)) return;
        auto tokens = splitTokens(rest);
        if (tokens.empty()) {
            identity.type.clear();
            identity.serial = "UNKNOWN";
            return;
        }
        identity.type = cleanToken(tokens[0]);
        identity.serial = tokens.size() > 1 ? cleanToken(tokens[1]) : std::string();
    } else if (line.starts_with(kVersion)) {
        auto tokens = splitTokens(line.substr(kVersion.size()));
        if (tokens.size() >= 2 && tokens[0] == "NAV" && !tokens[1].empty()) {
            identity.version = tokens.size() > 2 ? cleanToken(tokens[2]) : std::string();
        }
    }
}

// Holds one call's state: it borrows the input, the buffer and the identity, and the observer may
// be null.
class Reader {
  public:
    Reader(LogInput& file, uint8_t* buffer, int bufferSize, ReceiverIdentity& identity,
           FrameObserver* observer)
        : file_(file),
          buffer_(buffer),
          bufferSize_(bufferSize),
          identity_(identity),
          observer_(observer) {}

    int run();

  private:
    // The end passed on is wherever the file stands at the moment of rejection.
    void reject(FrameRejection reason, int64_t start) {
        if (observer_) observer_->rejected(reason, start, file_.position());
    }
    // A frame rejected after its payload was read may have swallowed the frames
    // that follow it (a damaged length field); look again from just after its "[".
    void rejectAndResync(FrameRejection reason, int64_t start) {
        reject(reason, start);
        // Seeking past the "[" itself keeps the next skipUntil from finding the same frame again.
        file_.seek(start + 1);
    }
    // Returns true when the line reached its end, false at the end of the log.
    bool readTextLine(int tagLength);

    LogInput& file_;
    uint8_t* buffer_;
    int bufferSize_;
    ReceiverIdentity& identity_;
    FrameObserver* observer_;
};

bool Reader::readTextLine(int tagLength) {
    constexpr size_t kTextCapacity = 511;
    std::string_view tag(reinterpret_cast<const char*>(buffer_), size_t(tagLength));
    // The line starts as the tag plus the two bytes already read as a length field.
    std::string line(reinterpret_cast<const char*>(buffer_), size_t(tagLength + 2));
    // The line may end inside the two bytes that were taken as a length: a
    // carriage return in the first of them makes the second the line's last byte.
    if (line[tagLength] != '\r') {
        bool afterReturn = line[tagLength + 1] == '\r';
        for (;;) {
            int c = file_.get();
            if (c < 0) return false;
            // After clearing, the kept tail no longer starts with the tag, so takeIdentityFromLine
            // ignores it.
            if (line.size() >= kTextCapacity) {
                // Too long for any line we use: drop what we have and look for its end.
                line.clear();
            } else {
                line.push_back(char(c));
            }
            if (afterReturn) break;
            afterReturn = (c == '\r');
        }
    }
    if (observer_) observer_->textLine(tag);
    takeIdentityFromLine(line, identity_);
    return true;
}

int Reader::run() {
    // A missing or empty buffer is reported like the end of the log.
    if (!buffer_ || bufferSize_ <= 0) return 0;
    for (;;) {
        int64_t skipped = int64_t(file_.skipUntil('['));
        if (skipped && observer_) observer_->skippedBytes(skipped);
        int64_t start = file_.position();
        // Consumes the "[" that skipUntil stopped at; the end of the file here ends the log
        // cleanly.
        if (file_.get() < 0) return 0;

        // Collect the tag up to "]". A "[" inside restarts it: a stray "[" in
        // damaged bytes must not hide the tag that follows it.
        buffer_[0] = '[';
        int n = 1;
        bool closed = false;
        while (n < bufferSize_) {
            int c = file_.get();
            if (c < 0) {
                reject(FrameRejection::TruncatedFrame, start);
                return 0;
            }
            if (c == '[') {
                // The n bytes collected so far, "[" included, count as skipped, and the frame now
                // starts at the new "[".
                if (observer_) observer_->skippedBytes(n);
                start = file_.position() - 1;
                n = 1;
                continue;
            }
            buffer_[n++] = uint8_t(c);
            if (c == ']') {
                closed = true;
                break;
            }
        }
        // The bytes read stay consumed, so the next call resumes after them.
        if (!closed) {
            reject(FrameRejection::UnclosedTag, start);
            return -1;
        }

        std::string_view tag(reinterpret_cast<const char*>(buffer_), size_t(n));
        if (n <= 4) {
            if (tag == "[OK]" || tag == "[??]") {
                if (observer_) observer_->acknowledgement(tag);
            } else {
                reject(FrameRejection::ShortTag, start);
            }
            continue;
        }
        if (n > kMaxTagLength) {
            reject(FrameRejection::LongTag, start);
            continue;
        }
        if (!std::all_of(buffer_, buffer_ + n, isTagCharacter)) {
            reject(FrameRejection::BadTagCharacter, start);
            continue;
        }
        // Room is needed for the two length bytes after the tag.
        if (bufferSize_ < n + 2) {
            reject(FrameRejection::BadLength, start);
            continue;
        }
        if (file_.read(buffer_ + n, 2) != 2) {
            reject(FrameRejection::TruncatedFrame, start);
            return 0;
        }
        // This check runs before classification, so the two bytes after a text tag must pass it
        // too. " A" reads as 0x4120 = 16672, which fits in a 40960-byte buffer. A value of 2 or
        // less would leave no payload.
        int length = buffer_[n] | (buffer_[n + 1] << 8);
        if (length > bufferSize_ - n - 13 || length <= 2) {
            reject(FrameRejection::BadLength, start);
            continue;
        }
        TagKind kind = ClassifyTag(tag);
        if (kind == TagKind::TextLine) {
            if (!readTextLine(n)) {
                reject(FrameRejection::TruncatedFrame, start);
                return 0;
            }
            continue;
        }
        if (kind == TagKind::UnlistedBinary) {
            reject(FrameRejection::UnlistedName, start);
            continue;
        }
        if (length > kMaxBinaryLength) {
            reject(FrameRejection::OversizeBinary, start);
            continue;
        }
        // Payload, "*", four checksum digits and CR LF in one block.
        size_t rest = size_t(length - 2) + 7;
        size_t got = file_.read(buffer_ + n + 2, rest);
        if (got != rest) {
            // The log ends inside this frame; a damaged length may hide whole
            // frames inside it, so look again from just after its "[".
            rejectAndResync(FrameRejection::TruncatedFrame, start);
            continue;
        }
        // The tail lies after the n tag bytes, the 2 length bytes and the length - 2 payload
        // bytes.
        const uint8_t* tail = buffer_ + n + length;
        if (tail[0] != '*') {
            rejectAndResync(FrameRejection::MissingSeparator, start);
            continue;
        }
        int expected = ParseCrcText(reinterpret_cast<const char*>(tail + 1));
        if (expected < 0) {
            rejectAndResync(FrameRejection::BadChecksumText, start);
            continue;
        }
        if (tail[5] != '\r' || tail[6] != '\n') {
            rejectAndResync(FrameRejection::MissingTerminator, start);
            continue;
        }
        // The checksum covers the length field and the payload, not the tag.
        if (ComputeMessageCrc(buffer_ + n, size_t(length)) != expected) {
            rejectAndResync(FrameRejection::ChecksumMismatch, start);
            continue;
        }
        // Total frame size: a 9-byte tag with a length of 100 gives 116.
        return n + length + 7;
    }
}

}  // namespace

// In the eight-byte loop only the first two bytes of a block meet the 16-bit register, so they are
// combined with its high and low bytes. Table k serves a byte that has k bytes after it in the
// block. Leftover bytes go through the byte-wise loop. Null data gives 0, the same as no bytes.
uint16_t ComputeMessageCrc(const uint8_t* data, size_t count) {
    if (!data) return 0;
    uint16_t crc = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* b = data + i;
        crc = uint16_t(kSlicedCrc[7][(crc >> 8) ^ b[0]] ^ kSlicedCrc[6][(crc & 0xFF) ^ b[1]] ^
                       kSlicedCrc[5][b[2]] ^ kSlicedCrc[4][b[3]] ^ kSlicedCrc[3][b[4]] ^
                       kSlicedCrc[2][b[5]] ^ kSlicedCrc[1][b[6]] ^ kSlicedCrc[0][b[7]]);
    }
    for (; i < count; ++i) {
        crc = uint16_t((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

// Stops at the first non-hex character, so a terminator inside the four positions returns -1
// without reading past it.
int ParseCrcText(const char* text) {
    if (!text) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Matching is exact and case-sensitive. "[VERSION]" is a text line, and "[FOOB]" is an unlisted
// binary.
TagKind ClassifyTag(std::string_view tag) {
    for (std::string_view name : kDecodedNames) {
        if (tag == name) return TagKind::DecodedBinary;
    }
    if (tag.size() < 2 || tag[tag.size() - 2] != 'B') return TagKind::TextLine;
    for (std::string_view name : kOtherBinaryNames) {
        if (tag == name) return TagKind::OtherBinary;
    }
    return TagKind::UnlistedBinary;
}

const char* describeRejection(FrameRejection reason) {
    switch (reason) {
        case FrameRejection::ShortTag:
            return "unknown short tag";
        case FrameRejection::LongTag:
            return "tag too long";
        case FrameRejection::BadTagCharacter:
            return "invalid character in tag";
        case FrameRejection::BadLength:
            return "length field out of range";
        case FrameRejection::UnlistedName:
            return "unknown binary message name";
        case FrameRejection::OversizeBinary:
            return "binary length above 2048";
        case FrameRejection::MissingSeparator:
            return "no '*' after the payload";
        case FrameRejection::BadChecksumText:
            return "checksum is not hexadecimal";
        case FrameRejection::MissingTerminator:
            return "no CR LF after the checksum";
        case FrameRejection::ChecksumMismatch:
            return "checksum mismatch";
        case FrameRejection::UnclosedTag:
            return "'[' without ']'";
        case FrameRejection::TruncatedFrame:
            return "log ends inside a frame";
    }
    return "unknown";
}

int ReadNextMessage(LogInput& file, uint8_t* buffer, int bufferSize, ReceiverIdentity& identity,
                    FrameObserver* observer) {
    // A fresh Reader for each call means only the file position and the identity carry over
    // between calls.
    return Reader(file, buffer, bufferSize, identity, observer).run();
}

bool frameHasTag(const uint8_t* frame, size_t size, const char* tag) {
    if (!frame || !tag) return false;
    const size_t length = std::strlen(tag);
    // Compares a prefix only; bytes after `tag` in the frame are not checked.
    return size >= length && std::memcmp(frame, tag, length) == 0;
}

size_t frameTagLength(const uint8_t* frame, size_t size) {
    if (!frame || size == 0 || frame[0] != '[') return 0;
    // Searches at most kMaxTagLength bytes. "[OK]" gives 4, and a "]" at index 24 or later is not
    // found.
    size_t limit = std::min(size, size_t(kMaxTagLength));
    for (size_t i = 1; i < limit; ++i) {
        if (frame[i] == ']') return i + 1;
    }
    return 0;
}

}  // namespace obsforge
