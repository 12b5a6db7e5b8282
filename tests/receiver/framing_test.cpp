/*
 * Exercises the framing layer that pulls messages out of a raw receiver log: the message CRC and
 * its checksum-text parser, tag classification, the ReadNextMessage walker that resynchronises
 * past noise and damaged frames, the ReadTaggedFrame search for a single tag, and the
 * little-endian field readers. Frames are built with PayloadBuilder and joined with concat, and
 * most cases go through walkTags, whose result is the list of tags the walker yields. A
 * RejectionCounter attached as the FrameObserver tallies what was skipped or refused. The tail
 * bytes tampered with below show the frame ending: a separator seven bytes from the end, four
 * checksum characters after it, and a terminator as the last byte.
 */
#include "receiver/framing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "receiver/message_base.h"
#include "test_frames.h"

namespace obsforge {
namespace {

using test::concat;
using test::PayloadBuilder;
using test::text;
using test::textLine;
using test::walkTags;

std::vector<uint8_t> smallFrame(std::string_view tag, uint32_t tow = 1000) {
    return PayloadBuilder().header(2300, tow, 1).u8(0).frame(tag);
}

// A frame with a payload of `payloadSize` bytes (length field = payloadSize + 2).
std::vector<uint8_t> frameWithPayload(std::string_view tag, size_t payloadSize) {
    PayloadBuilder payload;
    // The zeros pad the payload out to payloadSize, which assumes the header takes seven bytes; a
    // payloadSize below 7 would wrap the unsigned subtraction.
    payload.header(2300, 5000, 1).zeros(payloadSize - 7);
    return payload.frame(tag);
}

// Tallies the observer callbacks. counts is read with operator[], so a reason that was never
// reported reads as 0.
class RejectionCounter : public FrameObserver {
  public:
    void skippedBytes(int64_t count) override { skipped += count; }
    void rejected(FrameRejection reason, int64_t, int64_t) override { ++counts[reason]; }
    void acknowledgement(std::string_view) override { ++acknowledgements; }
    std::map<FrameRejection, int> counts;
    int64_t skipped = 0;
    int acknowledgements = 0;
};

TEST(MessageCrc, MatchesXmodemCheckValue) {
    const std::string check = "123456789";
    // "123456789" is the usual check string, and 0x31C3 is its CRC-16/XMODEM value.
    EXPECT_EQ(ComputeMessageCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0x31C3);
    EXPECT_EQ(ComputeMessageCrc(nullptr, 5), 0);
    EXPECT_EQ(ComputeMessageCrc(reinterpret_cast<const uint8_t*>(check.data()), 0), 0);
}

TEST(MessageCrc, AgreesWithABytewiseCrcAtEveryLength) {
    std::vector<uint8_t> data(200);
    uint32_t seed = 12345;
    // A fixed linear congruential generator fills the buffer with bits 16 to 23 of each state, so
    // the data, and any length that fails, are reproducible.
    for (uint8_t& byte : data) byte = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    // Every length from 0 to 200 is compared with the byte-at-a-time loggenCrc16, so no short or
    // odd length escapes the comparison.
    for (size_t length = 0; length <= data.size(); ++length) {
        EXPECT_EQ(ComputeMessageCrc(data.data(), length), loggenCrc16(data.data(), length))
            << length;
    }
}

TEST(MessageCrc, ParsesFourHexDigitsOfEitherCase) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"31C3", 0x31C3}, {"31c3", 0x31C3}, {"0000", 0},  {"FFFF", 0xFFFF},
                 {"fFfF", 0xFFFF}, {"12G4", -1},     {"12 4", -1}, {"123", -1}};
    // Exactly four hexadecimal digits of either case parse; a non-hex character, a space or only
    // three digits give -1.
    for (const Case& c : cases) EXPECT_EQ(ParseCrcText(c.text), c.value) << c.text;
    EXPECT_EQ(ParseCrcText(nullptr), -1);
}

TEST(ClassifyTag, FollowsTheReceiverVocabulary) {
    struct Case {
        const char* tag;
        TagKind kind;
    } cases[] = {
        {"[MEAS1B]", TagKind::DecodedBinary},    {"[PVT3B]", TagKind::DecodedBinary},
        {"[RTKSTATUS1B]", TagKind::OtherBinary}, {"[TXRXINFOB]", TagKind::OtherBinary},
        {"[VERSION]", TagKind::TextLine},        {"[PRODUCTINFO]", TagKind::TextLine},
        {"[OUTPUT]", TagKind::TextLine},         {"[MADEUP1B]", TagKind::UnlistedBinary},
        {"[XYZB]", TagKind::UnlistedBinary},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyTag(c.tag), c.kind) << c.tag;
}

TEST(ReadNextMessage, WalksFramesPastDamageAndNoise) {
    auto good = smallFrame("[MEAS1B]");
    auto damaged = smallFrame("[EPHEM1B]");
    // Byte 12 lies inside the payload, so flipping one bit there leaves the checksum text well
    // formed but no longer matching.
    damaged[12] ^= 0x40;  // one payload byte changed after the checksum was made
    auto lowerCase = smallFrame("[ALM1B]");
    // Lowers the four checksum characters, which sit from size-6 to size-3; "[ALM1B]" among the
    // expected tags shows they are still accepted.
    for (size_t i = lowerCase.size() - 6; i < lowerCase.size() - 2; ++i)
        lowerCase[i] = uint8_t(std::tolower(lowerCase[i]));
    auto unlisted = smallFrame("[MADEUP1B]");

    // The expected tags show that acknowledgements, short or malformed tags, text lines, unlisted
    // binaries and frames failing their checksum never reach the caller, while OtherBinary frames
    // do. Each case ends with a good frame to prove the walker resynchronised.
    struct Case {
        const char* name;
        std::vector<uint8_t> log;
        std::vector<std::string> tags;
    } cases[] = {
        {"acknowledgements and short tags",
         concat({text("[OK][??][AB]"), good, text("[OK]"), good}),
         {"[MEAS1B]", "[MEAS1B]"}},
        {"lower-case checksum digits", concat({lowerCase, good}), {"[ALM1B]", "[MEAS1B]"}},
        {"changed payload byte", concat({damaged, good}), {"[MEAS1B]"}},
        {"unlisted binary name", concat({unlisted, good}), {"[MEAS1B]"}},
        {"garbage between frames",
         concat({text("\x01\x02 noise ]]* \xFF"), good, text("zz"), good}),
         {"[MEAS1B]", "[MEAS1B]"}},
        {"stray bracket before a tag", concat({text("[[[ab"), good}), {"[MEAS1B]"}},
        {"tag too long", concat({text("[ABCDEFGHIJKLMNOPQRSTUVWXYZ]"), good}), {"[MEAS1B]"}},
        {"bad tag character", concat({text("[AB-CD]xx"), good}), {"[MEAS1B]"}},
        {"other binary messages are returned",
         concat({smallFrame("[RTKSTATUS1B]"), good}),
         {"[RTKSTATUS1B]", "[MEAS1B]"}},
        {"long text line",
         concat({textLine("[OUTPUT]", std::string(600, 'x')), good}),
         {"[MEAS1B]"}},
        {"log cut inside a frame",
         concat({good, std::vector<uint8_t>(good.begin(), good.begin() + 15)}),
         {"[MEAS1B]"}},
        {"empty log", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(walkTags(c.log), c.tags) << c.name;
}

TEST(ReadNextMessage, AcceptsLengthsUpTo2048) {
    // A 2046-byte payload puts 2048 in the length field, the largest value accepted. A 2047-byte
    // payload gives 2049, which is refused as OversizeBinary without losing the frame that
    // follows.
    auto largest = frameWithPayload("[MEAS1B]", 2046);
    auto tooLarge = frameWithPayload("[MEAS1B]", 2047);
    auto next = smallFrame("[PVT1B]");
    EXPECT_EQ(walkTags(concat({largest, next})), (std::vector<std::string>{"[MEAS1B]", "[PVT1B]"}));
    RejectionCounter counter;
    EXPECT_EQ(walkTags(concat({tooLarge, next}), nullptr, &counter),
              (std::vector<std::string>{"[PVT1B]"}));
    EXPECT_EQ(counter.counts[FrameRejection::OversizeBinary], 1);
}

TEST(ReadNextMessage, ReturnsFrameSizeAndLeavesTheFileAfterIt) {
    auto frame = smallFrame("[MEAS1B]");
    auto log = concat({frame, text("tail")});
    auto input = LogInput::fromMemory(log.data(), log.size());
    std::vector<uint8_t> buffer(kMessageBufferSize);
    ReceiverIdentity identity;
    // The result is the whole frame's byte count. The input is left just past the frame, and the
    // buffer holds the frame bytes from its first byte.
    EXPECT_EQ(ReadNextMessage(*input, buffer.data(), int(buffer.size()), identity),
              int(frame.size()));
    EXPECT_EQ(input->position(), int64_t(frame.size()));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffer.begin()));
}

TEST(ReadNextMessage, RecoversFramesSwallowedByADamagedLength) {
    auto first = smallFrame("[MEAS1B]", 1000);
    auto second = smallFrame("[MEAS1B]", 2000);
    // The first frame's length now claims more bytes than it has, reaching into the second.
    auto damaged = first;
    // The damaged frame is never returned, yet the frame lying inside the span it claims still is;
    // appending another frame raises the count to two.
    damaged[8] = uint8_t(damaged[8] + 20);
    EXPECT_EQ(walkTags(concat({damaged, second})), (std::vector<std::string>{"[MEAS1B]"}));
    EXPECT_EQ(walkTags(concat({damaged, second, first})).size(), 2u);
}

TEST(ReadNextMessage, ReportsAnUnclosedTagThenGoesOn) {
    // The opening bracket followed by a buffer's worth of letters never closes within
    // kMessageBufferSize bytes. walkTags records that failure as "-1", and the walker then resumes
    // and finds the frame.
    auto log =
        concat({text("["), std::vector<uint8_t>(kMessageBufferSize, 'A'), smallFrame("[MEAS1B]")});
    EXPECT_EQ(walkTags(log), (std::vector<std::string>{"-1", "[MEAS1B]"}));
}

TEST(ReadNextMessage, CountsWhatItSkipped) {
    auto good = smallFrame("[MEAS1B]");
    auto bad = good;
    bad[bad.size() - 3] = 'Z';  // checksum text no longer hexadecimal
    RejectionCounter counter;
    // "[OK]" is the single acknowledgement, "junk" is skipped bytes (hence at least 4), bad gives
    // the BadChecksumText rejection and the trailing "[Q]" is the short tag.
    walkTags(concat({text("[OK]junk"), bad, good, text("[Q]")}), nullptr, &counter);
    EXPECT_EQ(counter.acknowledgements, 1);
    EXPECT_EQ(counter.counts[FrameRejection::BadChecksumText], 1);
    EXPECT_EQ(counter.counts[FrameRejection::ShortTag], 1);
    EXPECT_GE(counter.skipped, 4);
}

TEST(ReceiverIdentity, TakenFromProductAndVersionLines) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lines;
        ReceiverIdentity expected;
    } cases[] = {
        {"three product tokens", textLine("[PRODUCTINFO]", "T100,N200,X"), {"N200", "T100", ""}},
        {"one product token", textLine("[PRODUCTINFO]", "T100"), {"", "T100", ""}},
        {"quoted tokens", textLine("[PRODUCTINFO]", "\"T1\", \"N2\""), {"N2", "T1", ""}},
        {"single character token ending in the length bytes",
         textLine("[PRODUCTINFO]", "T"),
         {"", "T", ""}},
        {"version line", textLine("[VERSION]", "NAV,X,V1_80"), {"", "", "V1_80"}},
        {"version line other than NAV", textLine("[VERSION]", "GNSS,X,V9"), {"", "", ""}},
        {"version line with NAV only", textLine("[VERSION]", "NAV"), {"", "", ""}},
        {"later lines replace earlier ones",
         concat({textLine("[PRODUCTINFO]", "A,1"), textLine("[PRODUCTINFO]", "B,2")}),
         {"2", "B", ""}},
    };
    for (const Case& c : cases) {
        ReceiverIdentity identity;
        auto tags = walkTags(concat({c.lines, smallFrame("[MEAS1B]")}), &identity);
        EXPECT_EQ(tags, (std::vector<std::string>{"[MEAS1B]"})) << c.name;
        EXPECT_EQ(identity.serial, c.expected.serial) << c.name;
        EXPECT_EQ(identity.type, c.expected.type) << c.name;
        EXPECT_EQ(identity.version, c.expected.version) << c.name;
    }
}

TEST(ReadTaggedFrame, SearchResultsAndFailures) {
    auto good = smallFrame("[MEAS1B]");
    auto withByte = [&](size_t index, uint8_t value) {
        auto copy = good;
        copy[index] = value;
        return copy;
    };
    // A maxSkip of -1 means no limit; with a limit of 5, four leading bytes are passed over and
    // six give kSkipLimit. Each failure case spoils one part of the frame: size-7 is the
    // separator, size-6 starts the checksum text, the last byte is the terminator, byte 12 is
    // payload, and keeping only 14 bytes cuts the payload short.
    struct Case {
        const char* name;
        std::vector<uint8_t> log;
        long maxSkip;
        int result;
    } cases[] = {
        {"found", good, -1, int(good.size())},
        {"six bytes before with a limit of five", concat({text("abcdef"), good}), 5, kSkipLimit},
        {"four bytes before with a limit of five", concat({text("abcd"), good}), 5,
         int(good.size())},
        {"stray bracket before the tag", concat({text("["), good}), -1, int(good.size())},
        {"end of file", text("no frame here"), -1, kEndOfFile},
        {"no separator", withByte(good.size() - 7, '#'), -1, kNoSeparator},
        {"checksum not hexadecimal", withByte(good.size() - 6, 'x'), -1, kBadCrcText},
        {"no terminator", withByte(good.size() - 1, 'x'), -1, kNoTerminator},
        {"checksum mismatch", withByte(12, uint8_t(good[12] ^ 1)), -1, kCrcMismatch},
        {"payload cut by the end of file", std::vector<uint8_t>(good.begin(), good.begin() + 14),
         -1, kPayloadCut},
        {"largest frame", frameWithPayload("[MEAS1B]", 2046), -1,
         int(frameWithPayload("[MEAS1B]", 2046).size())},
        {"length above 2048", frameWithPayload("[MEAS1B]", 2047), -1, kBadFrameLength},
    };
    for (const Case& c : cases) {
        auto input = LogInput::fromMemory(c.log.data(), c.log.size());
        uint8_t buffer[kMaxFrameSize + 32];
        EXPECT_EQ(ReadTaggedFrame(*input, "[MEAS1B]", buffer, sizeof buffer, c.maxSkip), c.result)
            << c.name;
    }
    auto input = LogInput::fromMemory(good.data(), good.size());
    uint8_t buffer[64];
    // The tag name alone, 21 letters, is refused as kTagTooLong even though the input holds a good
    // frame.
    EXPECT_EQ(ReadTaggedFrame(*input, "[ABCDEFGHIJKLMNOPQRSTU]", buffer, sizeof buffer, -1),
              kTagTooLong);
}

TEST(ReadTaggedFrame, FindsTheSameFramesAsTheWalker) {
    auto a = smallFrame("[MEAS1B]", 1000);
    auto b = smallFrame("[MEAS1B]", 2000);
    auto damaged = a;
    damaged[8] = uint8_t(damaged[8] + 20);
    // The log mixes a stray "[x" and "[[", an unrelated tag and the length-damaged frame. The
    // three expected MEAS1B frames are a and both copies of b.
    auto log = concat({text("[x"), a, smallFrame("[PVT1B]"), text("[["), b, damaged, b});
    int walkerCount = 0;
    for (const auto& tag : walkTags(log)) walkerCount += tag == "[MEAS1B]";
    auto input = LogInput::fromMemory(log.data(), log.size());
    uint8_t buffer[kMaxFrameSize + 32];
    int taggedCount = 0;
    // Negative results other than kEndOfFile are failures that the search continues past; only
    // positive sizes count as frames.
    for (int result;
         (result = ReadTaggedFrame(*input, "[MEAS1B]", buffer, sizeof buffer, -1)) != kEndOfFile;) {
        taggedCount += result > 0;
    }
    EXPECT_EQ(walkerCount, 3);
    EXPECT_EQ(taggedCount, walkerCount);
}

TEST(FieldReaders, ReadLittleEndianAndNeverPastTheEnd) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    ByteCursor cursor{bytes, bytes + sizeof bytes};
    EXPECT_EQ(ReadU8(&cursor), 0x01);
    EXPECT_EQ(ReadU16(&cursor), 0x0302);
    EXPECT_EQ(ReadU32(&cursor), 0x07060504u);
    // With two bytes left, the big-endian read returns 0 and sets overrun instead of reading past
    // the end.
    EXPECT_EQ(ReadU32BE(&cursor), 0u);  // only two bytes left
    EXPECT_TRUE(cursor.overrun);
    // A null cursor, and a default-constructed one holding no bytes, both read as zero.
    EXPECT_EQ(ReadU8(nullptr), 0);
    ByteCursor empty;
    EXPECT_EQ(ReadF64(&empty), 0.0);
    ByteCursor big{bytes, bytes + 4};
    EXPECT_EQ(ReadU32BE(&big), 0x01020304u);
}

}  // namespace
}  // namespace obsforge
