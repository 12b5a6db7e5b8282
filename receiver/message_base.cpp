/*
 * Finds and checks the receiver's tagged binary frames in a LogInput and reads their fields.
 * ReadTaggedFrame scans for an ASCII tag, then reads a little-endian length, the body, and a
 * 7-byte tail of '*', four CRC characters and CR LF, checking the CRC over the length field and
 * body. CVelaMessageBase::ReadMessage frames with its own tag and passes the frame to SetMessage.
 * Subclasses parse it there, calling ReadHeader for the common header and for a cursor bounded to
 * the body. ByteCursor readers set overrun rather than read past end.
 */
#include "receiver/message_base.h"

#include <cstring>
#include <vector>

namespace obsforge {

void ByteCursor::skip(size_t count) {
    // A cursor with no position is left untouched.
    if (!position) return;
    // A skip past the end sets overrun and parks the cursor at end, so later reads also see no
    // bytes.
    if (remaining() < count) {
        overrun = true;
        position = end;
        return;
    }
    position += count;
}

float ReadF32(ByteCursor* cursor) {
    uint32_t bits = ReadU32(cursor);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double ReadF64(ByteCursor* cursor) {
    const uint8_t* p = detail::take(cursor, 8);
    // Returns 0 when take yields no bytes.
    if (!p) return 0;
    uint64_t bits = 0;
    // Assembled with p[0] as the least significant byte, so the eight bytes are little-endian.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int ReadTaggedFrame(LogInput& file, const char* tag, uint8_t* buffer, size_t bufferSize,
                    long maxSkip) {
    if (!tag) return kTagTooLong;
    const size_t tagLength = std::strlen(tag);
    if (tagLength > 20) return kTagTooLong;
    if (tagLength == 0) return kTagDoesNotFit;

    // Search for the tag. A byte that breaks a partial match is compared again
    // with the tag's first character, so "[[MEAS1B]" still yields the frame.
    const bool limited = maxSkip != -1;
    // maxSkip -1 means no limit. Any other value of 0 or below gives limit 0, which returns
    // kSkipLimit before reading.
    const size_t limit = limited && maxSkip > 0 ? size_t(maxSkip) : 0;
    size_t skipped = 0;
    size_t matched = 0;
    int64_t start = 0;
    while (matched < tagLength) {
        if (limited && skipped >= limit) return kSkipLimit;
        if (matched == 0) {
            // Jumps straight to the next candidate first character; the caller's limit counts the
            // bytes passed over.
            size_t passed = limited ? file.skipUntil(uint8_t(tag[0]), limit - skipped)
                                    : file.skipUntil(uint8_t(tag[0]));
            skipped += passed;
            if (limited && skipped >= limit) return kSkipLimit;
            start = file.position();
        }
        int c = file.get();
        if (c < 0) return kEndOfFile;
        if (c == uint8_t(tag[matched])) {
            ++matched;
            continue;
        }
        ++skipped;
        // Trace "[[MEAS1B]": the second '[' breaks the match at 'M', but equals tag[0], so
        // matching restarts with it as byte one.
        if (c == uint8_t(tag[0])) {
            start = file.position() - 1;
            matched = 1;
        } else {
            matched = 0;
        }
    }

    if (!buffer || bufferSize < tagLength) return kTagDoesNotFit;
    std::memcpy(buffer, tag, tagLength);
    // Frames that fail after their payload was read are searched again from
    // just after their first byte: a damaged length must not hide later frames.
    auto resync = [&](int result) {
        // Returns to one byte past the tag's first character, so the next search cannot find this
        // same frame again.
        file.seek(start + 1);
        return result;
    };
    if (bufferSize < tagLength + 2 || file.read(buffer + tagLength, 2) != 2) {
        return resync(kPayloadCut);
    }
    // The length counts its own two bytes, which is why only length - 2 more are read. It must fit
    // the tag, body and 7-byte tail: tag 8 with length 100 needs 115 bytes.
    const size_t length = size_t(buffer[tagLength] | (buffer[tagLength + 1] << 8));
    if (length < 2 || length > size_t(kMaxBinaryLength) || tagLength + length + 7 > bufferSize) {
        return kBadFrameLength;
    }
    if (file.read(buffer + tagLength + 2, length - 2) != length - 2) return resync(kPayloadCut);
    uint8_t tail[7];
    size_t tailRead = file.read(tail, 7);
    // Tail checks in order: '*' first, then four CRC characters, then CR LF, then the CRC over the
    // length field and body.
    if (tailRead < 1 || tail[0] != '*') return resync(kNoSeparator);
    if (tailRead < 5) return resync(kBadCrcText);
    int expected = ParseCrcText(reinterpret_cast<const char*>(tail + 1));
    if (expected < 0) return resync(kBadCrcText);
    if (tailRead < 7 || tail[5] != '\r' || tail[6] != '\n') return resync(kNoTerminator);
    if (ComputeMessageCrc(buffer + tagLength, length) != expected) return resync(kCrcMismatch);
    std::memcpy(buffer + tagLength + length, tail, 7);
    // Returns the whole frame's size: tag, length field and body, and tail.
    return int(tagLength + length + 7);
}

int CVelaMessageBase::ReadMessage(LogInput& file, long maxSkip) {
    // Room for every frame the log walker accepts.
    uint8_t frame[kMaxFrameSize + 32];
    int result = ReadTaggedFrame(file, tag, frame, sizeof frame, maxSkip);
    if (result <= 0) return result;
    // 0 when the frame was decoded, the positive frame size when it was framed but SetMessage
    // rejected it, and negative codes unchanged.
    return SetMessage(frame, size_t(result)) ? 0 : result;
}

bool CVelaMessageBase::SetMessage(const uint8_t* buffer, size_t /*length*/) {
    return buffer != nullptr;
}

bool CVelaMessageBase::ReadHeader(const uint8_t* buffer, size_t frameSize, ByteCursor& cursor) {
    if (!buffer) return false;
    const size_t tagLength = tag ? std::strlen(tag) : 0;
    if (frameSize < tagLength + 2) return false;
    ByteCursor header{buffer + tagLength, buffer + frameSize};
    length = ReadU16(&header);
    // The body ends where the length field says, and never beyond the frame.
    if (length < 9 || tagLength + length > frameSize) return false;
    // Later reads by the subclass stop at the body's end and set overrun there.
    header.end = buffer + tagLength + length;
    week = ReadU16(&header);
    timeOfWeekMs = ReadU32(&header);
    uint8_t format = ReadU8(&header);
    // The format byte splits into version (high nibble) and subtype (low nibble): 0x21 gives
    // version 2, subtype 1.
    version = uint8_t(format >> 4);
    subType = uint8_t(format & 0x0F);
    cursor = header;
    return !header.overrun;
}

}  // namespace obsforge
