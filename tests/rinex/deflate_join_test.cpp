#include "rinex/deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/gzip_stream.h"

namespace obsforge {
namespace {

std::string rawDeflate(const std::string& text, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_deflate_compress_bound(compressor, text.size()), '\0');
    out.resize(
        libdeflate_deflate_compress(compressor, text.data(), text.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// The whole raw deflate stream `bytes` inflated in one pass; "(...)" unless it ends
// exactly at the end of `bytes`.
std::string inflateWhole(const std::string& bytes) {
    size_t rest = 0;
    const std::optional<std::string> text = test::inflateStream(bytes, -15, &rest);
    return text && rest == 0 ? *text : "(not one whole stream)";
}

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = char(generator());
    return bytes;
}

// Pieces compressed on their own and joined restore their concatenation, whatever bit
// the last block ends on (short pieces of every length up to 64), for stored blocks
// (level 0, random bytes), fixed and dynamic codes and pieces of several blocks.
TEST(DeflateJoin, JoinedPiecesInflateAsOneStream) {
    std::string text;
    for (int i = 0; text.size() < 400000; ++i)
        text += "G" + std::to_string(i % 32) + " " + std::to_string(i * 7919 % 100003) + "\n";
    std::vector<std::string> pieces = {"", text, randomBytes(200000, 1), text.substr(0, 3000)};
    for (size_t length = 1; length <= 64; ++length) pieces.push_back(text.substr(length, length));
    for (const int level : {0, 1, 6, 7, 12}) {
        SCOPED_TRACE(level);
        std::string joined, expected;
        std::string scratch;
        for (const std::string& piece : pieces) {
            std::string stream = rawDeflate(piece, level);
            ASSERT_TRUE(continueDeflateStream(stream, scratch)) << piece.size();
            // Still one whole stream of its own, only without an end.
            EXPECT_EQ(inflateWhole(stream + rawDeflate("", level)), piece) << piece.size();
            joined += stream;
            expected += piece;
        }
        joined += rawDeflate("end\n", level);
        expected += "end\n";
        EXPECT_TRUE(inflateWhole(joined) == expected);
    }
}

TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
    const std::string stream = rawDeflate("some text, some text, some more text\n", 6);
    std::string storedLengthsDisagree = rawDeflate(randomBytes(100, 2), 0);
    storedLengthsDisagree[3] ^= 1;  // NLEN no longer the complement of LEN
    const std::string kCases[] = {
        "",
        stream.substr(0, stream.size() - 1),  // cut short
        stream + '\0',                        // something after its end
        std::string("\x07\x00\x00", 3),       // block type 3 does not exist
        storedLengthsDisagree,
    };
    std::string scratch;
    for (const std::string& bad : kCases) {
        std::string bytes = bad;
        EXPECT_FALSE(continueDeflateStream(bytes, scratch)) << bad.size();
        EXPECT_EQ(bytes, bad);
    }
}

}  // namespace
}  // namespace obsforge
