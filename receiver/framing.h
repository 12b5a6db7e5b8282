#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "receiver/log_input.h"

namespace obsforge {

// Size of the message buffer every caller of ReadNextMessage passes.
inline constexpr int kMessageBufferSize = 40960;
// Largest binary length field a frame may carry.
inline constexpr int kMaxBinaryLength = 2048;
// Longest tag, brackets included.
inline constexpr int kMaxTagLength = 24;
// Largest complete binary frame: tag + length field + payload + "*" + 4 hex + CR LF.
inline constexpr int kMaxFrameSize = kMaxTagLength + kMaxBinaryLength + 7;

// Receiver text fields taken from the log's product-information and version
// lines. They persist from file to file; only those lines change them.
struct ReceiverIdentity {
    std::string serial;
    std::string type;
    std::string version;
};

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection); 0 for no data.
uint16_t ComputeMessageCrc(const uint8_t* data, size_t count);
// Value of four hexadecimal characters, or -1 when any is not a hex digit.
int ParseCrcText(const char* text);

enum class TagKind { DecodedBinary, OtherBinary, TextLine, UnlistedBinary };
// Classifies a complete tag ("[NAME]", 5 to 24 characters).
TagKind ClassifyTag(std::string_view tag);

// Why a stretch of the log was not returned as a frame.
enum class FrameRejection {
    ShortTag,           // a tag of four characters or fewer other than [OK] and [??]
    LongTag,            // a tag of 25 characters or more
    BadTagCharacter,    // a tag character outside letters, digits, "_", ".", "[" and "]"
    BadLength,          // a length field of 2 or less, or too large for the buffer
    UnlistedName,       // a binary name the receiver does not define
    OversizeBinary,     // a binary length field above 2048
    MissingSeparator,   // no "*" after the payload
    BadChecksumText,    // the four checksum characters are not hexadecimal
    MissingTerminator,  // no carriage return and line feed after the checksum
    ChecksumMismatch,   // the checksum does not match the bytes
    UnclosedTag,        // a "[" followed by a whole buffer without "]"
    TruncatedFrame,     // the log ends inside a frame or text line
};
const char* describeRejection(FrameRejection reason);

// Optional listener that learns what the reader skipped; the conversion passes
// none, the log inspector counts everything.
class FrameObserver {
  public:
    virtual ~FrameObserver() = default;
    // Bytes outside any tag, passed over while looking for the next "[".
    virtual void skippedBytes(int64_t /*count*/) {}
    // A rejected tag or frame that began at `start`; the reader resumes at `end`.
    virtual void rejected(FrameRejection /*reason*/, int64_t /*start*/, int64_t /*end*/) {}
    virtual void acknowledgement(std::string_view /*tag*/) {}
    virtual void textLine(std::string_view /*tag*/) {}
};

// Reads the next complete, checksum-verified binary frame into `buffer`.
// Returns the frame size (> 0), 0 at the end of the log, or -1 when `bufferSize`
// bytes followed a "[" without a "]" (call again to go on). Text lines on the
// way update `identity`.
int ReadNextMessage(LogInput& file, uint8_t* buffer, int bufferSize, ReceiverIdentity& identity,
                    FrameObserver* observer = nullptr);

// True when the frame in `frame` (of `size` bytes) starts with `tag`.
bool frameHasTag(const uint8_t* frame, size_t size, const char* tag);

// Length of the tag at the start of a frame (up to and including "]"), 0 if none.
size_t frameTagLength(const uint8_t* frame, size_t size);

}  // namespace obsforge
