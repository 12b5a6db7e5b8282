/*
 * Test helpers that build payloads field by field and read logs back. PayloadBuilder appends
 * header, integer and zero fields to its own byte vector, then wraps them with encodeFrame.
 * concat, text and textLine build the pieces of a log, and walkTags reads the whole log back
 * through ReadNextMessage.
 */
#pragma once

// Small helpers to build payloads field by field; whole frames always come
// from the generator's encoders.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/framing.h"
#include "receiver/log_input.h"
#include "tools/log_encoders.h"

namespace obsforge::test {

class PayloadBuilder {
  public:
    PayloadBuilder& header(uint16_t week, uint32_t timeOfWeekMs, uint8_t version,
                           uint8_t subType = 0) {
        appendMessageHeader(bytes_, MessageHeader{week, timeOfWeekMs, version, subType});
        return *this;
    }
    PayloadBuilder& u8(uint32_t value) {
        bytes_.push_back(uint8_t(value));
        return *this;
    }
    // Low byte first, and u8 keeps only the low 8 bits: u16(0x1234) appends 0x34, 0x12, and
    // u32(0x11223344) appends 44 33 22 11.
    PayloadBuilder& u16(uint32_t value) { return u8(value).u8(value >> 8); }
    PayloadBuilder& u32(uint32_t value) { return u16(value).u16(value >> 16); }
    // Most significant byte first: u32be(0x11223344) appends 11 22 33 44.
    PayloadBuilder& u32be(uint32_t value) {
        return u8(value >> 24).u8(value >> 16).u8(value >> 8).u8(value);
    }
    PayloadBuilder& zeros(size_t count) {
        bytes_.insert(bytes_.end(), count, 0);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Builds the frame from a copy of the fields, so the builder still holds its bytes and can be
    // extended or framed again.
    std::vector<uint8_t> frame(std::string_view tag) const { return encodeFrame(tag, bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline std::vector<uint8_t> text(std::string_view value) {
    return std::vector<uint8_t>(value.begin(), value.end());
}

inline std::vector<uint8_t> textLine(std::string_view tag, std::string_view body) {
    std::vector<uint8_t> out;
    appendTextLine(out, tag, body);
    return out;
}

// Every result of ReadNextMessage until the end of the log, as the frames' tags
// ("-1" for an unclosed tag).
inline std::vector<std::string> walkTags(const std::vector<uint8_t>& log,
                                         ReceiverIdentity* identity = nullptr,
                                         FrameObserver* observer = nullptr) {
    auto input = LogInput::fromMemory(log.data(), log.size());
    // Used when the caller passes no identity, so one identity is carried across every read of
    // this walk.
    ReceiverIdentity local;
    std::vector<uint8_t> buffer(kMessageBufferSize);
    std::vector<std::string> tags;
    // Caps the walk at 100000 reads, so a reader that never reports the end cannot hang the test.
    for (int guard = 0; guard < 100000; ++guard) {
        int result = ReadNextMessage(*input, buffer.data(), int(buffer.size()),
                                     identity ? *identity : local, observer);
        // A result of 0 ends the walk; a negative result is recorded and reading goes on past it.
        if (result == 0) break;
        if (result < 0) {
            tags.push_back("-1");
            continue;
        }
        // The tag is read from the start of the returned frame, and frameTagLength bounds it by
        // the result's length.
        tags.emplace_back(reinterpret_cast<const char*>(buffer.data()),
                          frameTagLength(buffer.data(), size_t(result)));
    }
    return tags;
}

}  // namespace obsforge::test
