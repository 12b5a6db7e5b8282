#pragma once

#include <cstddef>
#include <cstdint>

#include "receiver/framing.h"
#include "receiver/log_input.h"

namespace obsforge {

// A read position inside one frame's payload. Readers never go past `end`:
// a read that does not fit yields 0 and marks the cursor as overrun, so a
// decoder checks `overrun` once and refuses a message too short for its layout.
struct ByteCursor {
    const uint8_t* position = nullptr;
    const uint8_t* end = nullptr;
    bool overrun = false;

    size_t remaining() const { return position && end > position ? size_t(end - position) : 0; }
    void skip(size_t count);
};

namespace detail {
// Takes `size` bytes from the cursor, or marks it overrun and gives null.
inline const uint8_t* take(ByteCursor* cursor, size_t size) {
    if (!cursor || !cursor->position) return nullptr;
    if (size_t(cursor->end - cursor->position) < size || cursor->end < cursor->position) {
        cursor->overrun = true;
        cursor->position = cursor->end;
        return nullptr;
    }
    const uint8_t* at = cursor->position;
    cursor->position += size;
    return at;
}
}  // namespace detail

// Little-endian field readers (ReadU32BE: big-endian). A null cursor, or a
// field that does not fit, reads as 0.
inline uint8_t ReadU8(ByteCursor* cursor) {
    const uint8_t* p = detail::take(cursor, 1);
    return p ? p[0] : 0;
}
inline uint16_t ReadU16(ByteCursor* cursor) {
    const uint8_t* p = detail::take(cursor, 2);
    return p ? uint16_t(p[0] | (p[1] << 8)) : 0;
}
inline uint32_t ReadU32(ByteCursor* cursor) {
    const uint8_t* p = detail::take(cursor, 4);
    return p ? uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                   (uint32_t(p[3]) << 24)
             : 0;
}
inline uint32_t ReadU32BE(ByteCursor* cursor) {
    const uint8_t* p = detail::take(cursor, 4);
    return p ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                   uint32_t(p[3])
             : 0;
}
float ReadF32(ByteCursor* cursor);
double ReadF64(ByteCursor* cursor);

// Results of ReadTaggedFrame besides a positive frame size.
enum TaggedFrameResult : int {
    kTagTooLong = -1,
    kEndOfFile = -2,
    kSkipLimit = -3,
    kBadFrameLength = -4,
    kNoSeparator = -5,
    kBadCrcText = -6,
    kNoTerminator = -7,
    kCrcMismatch = -8,
    kPayloadCut = -9,
    kTagDoesNotFit = -10,
};

// Searches the log for the next frame with `tag`, verifies it and copies it to
// `buffer`. maxSkip limits the bytes skipped while searching (-1: no limit).
// Returns the frame size or a TaggedFrameResult.
int ReadTaggedFrame(LogInput& file, const char* tag, uint8_t* buffer, size_t bufferSize,
                    long maxSkip);

// What every decoded receiver message shares: its tag, length field and the
// common header with the message's GPS time.
class CVelaMessageBase {
  public:
    explicit CVelaMessageBase(const char* tag = nullptr) : tag(tag) {}
    virtual ~CVelaMessageBase() = default;

    // Reads the next frame with this object's tag and decodes it: 0 when it
    // decoded, the frame size when SetMessage refused it, else a negative
    // TaggedFrameResult.
    int ReadMessage(LogInput& file, long maxSkip);

    // Decodes a whole frame held in memory; true when decoded.
    virtual bool SetMessage(const uint8_t* buffer, size_t length);

    uint16_t GetWeek() const { return week; }
    uint32_t GetTimeOfWeekMs() const { return timeOfWeekMs; }
    uint8_t GetVersion() const { return version; }
    uint8_t GetSubType() const { return subType; }
    uint16_t GetLength() const { return length; }
    const char* GetTag() const { return tag; }

  protected:
    // Reads the common header of a frame; on success `cursor` covers exactly the
    // body (the payload after the seven header bytes). False when the frame is
    // too short for its tag, header or announced length.
    bool ReadHeader(const uint8_t* buffer, size_t frameSize, ByteCursor& cursor);

    uint16_t length = 0;
    uint16_t week = 0;
    uint32_t timeOfWeekMs = 0;
    uint8_t subType = 0;
    uint8_t version = 0;
    const char* tag = nullptr;
};

}  // namespace obsforge
