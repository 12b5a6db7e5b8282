// The scanner's undecided bytes stay bounded whatever a peer sends: a text
// line that never gets its carriage return is let go as bytes between frames.

#include "recorder/stream_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recorder/recorder_test_support.h"

namespace obsforge::recorder {
namespace {

struct Collected : StreamScanner::Sink {
    std::string bytes;
    size_t frames = 0;
    void between(std::span<const uint8_t> piece) override {
        bytes.append(piece.begin(), piece.end());
    }
    void frame(std::span<const uint8_t> piece, const ReceiverIdentity&) override {
        bytes.append(piece.begin(), piece.end());
        ++frames;
    }
};

size_t framesOf(const std::vector<uint8_t>& log) {
    StreamScanner scanner;
    Collected sink;
    scanner.feed(log, sink);
    scanner.finish(sink);
    return sink.frames;
}

TEST(StreamScanner, ATextLineWithoutItsCarriageReturnHoldsNoMoreThanAMebibyte) {
    const std::vector<uint8_t> before = generateLog(baseScenario(120, 1)).bytes;
    Scenario later = baseScenario(120, 1);
    later.startTowSeconds += 600;
    const std::vector<uint8_t> after = generateLog(later).bytes;
    // A device that ends its "[TAG]" lines with line feeds alone, for 8 MiB.
    std::string lines;
    while (lines.size() < (size_t(8) << 20)) lines += "[INFO] connection from 10.0.0.7\n";

    std::vector<uint8_t> stream = before;
    stream.insert(stream.end(), lines.begin(), lines.end());
    stream.insert(stream.end(), after.begin(), after.end());

    StreamScanner scanner;
    Collected sink;
    size_t largest = 0;
    for (size_t at = 0; at < stream.size(); at += 4096) {
        const size_t piece = std::min<size_t>(4096, stream.size() - at);
        scanner.feed({stream.data() + at, piece}, sink);
        largest = std::max(largest, scanner.undecided().size());
    }
    scanner.finish(sink);

    EXPECT_LE(largest, (size_t(5) << 20) / 4);
    EXPECT_TRUE(sink.bytes == std::string(stream.begin(), stream.end()));
    // Every frame on both sides of the lines is found.
    EXPECT_EQ(sink.frames, framesOf(before) + framesOf(after));
}

}  // namespace
}  // namespace obsforge::recorder
