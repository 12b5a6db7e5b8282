// file: sources: a whole file with `once`, and following a file another
// program appends to, across rotation and truncation, with resume tokens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "stream/byte_source.h"
#include "tests/stream/stream_test_support.h"
#include "tests/support/test_files.h"

namespace obsforge::stream {
namespace {

using namespace test;

// Append mode adds bytes after whatever the file holds and creates a missing file. The temporary
// stream closes at the end of the statement, so its bytes are on disk before the next line reads.
void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Uses EXPECT rather than ASSERT, so a failed open is reported with openSource's error message but
// the test goes on with whatever pointer came back.
std::unique_ptr<ByteSource> open(const std::string& text, SourceOptions options) {
    std::string error;
    std::unique_ptr<ByteSource> source = openSource(text, std::move(options), error);
    EXPECT_TRUE(source) << error;
    return source;
}

// Bytes that are not text: every value, longer than one read's buffer.
Bytes sampleBytes(size_t size) {
    Bytes bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(FileSource, OnceReadsTheWholeFileAndEnds) {
    obsforge::test::TempDir dir;
    const Bytes bytes = sampleBytes(100000);
    append(dir.path() + "log.dat", bytes);
    EventLog events;
    // The second argument of quickOptions turns on `once`, so this source ends at the end of the
    // file instead of waiting for more bytes.
    auto source = open("file:" + dir.path() + "log.dat", quickOptions(events, true));
    EXPECT_EQ(source->description(), "file:" + dir.path() + "log.dat");
    // A read into no room is no end of the file.
    EXPECT_EQ(source->read({}, 0).kind, ReadOutcome::Kind::Quiet);
    // readUntil reads through a 4096-byte buffer, so the 100000 bytes take many reads; the
    // comparison shows they arrive whole and in order.
    const Drained drained = readToEnd(*source);
    EXPECT_TRUE(drained.ended);
    EXPECT_EQ(drained.bytes, bytes);
    // Reaching the end disconnects the source; the Disconnected event checked below carries "end
    // of file" as its text.
    EXPECT_FALSE(source->connected());
    // Ended stays ended.
    uint8_t buffer[16];
    EXPECT_EQ(source->read(buffer, 0).kind, ReadOutcome::Kind::Ended);
    EXPECT_TRUE(events.has(Kind::Connected, dir.path() + "log.dat")) << events.text();
    EXPECT_TRUE(events.has(Kind::Disconnected, "end of file")) << events.text();

    // A missing file with `once` fails and ends at once, without bytes.
    EventLog missingEvents;
    auto missing = open("file:" + dir.path() + "absent.dat", quickOptions(missingEvents, true));
    // The 2-second limit shows that with `once` a failed open ends the source promptly rather than
    // retrying until readUntil's default 10 seconds.
    const Drained none = readToEnd(*missing, 2);
    EXPECT_TRUE(none.ended);
    EXPECT_EQ(none.bytes, "");
    EXPECT_TRUE(missingEvents.has(Kind::Failed, "No such file")) << missingEvents.text();
}

TEST(FileSource, FollowsGrowthAndWaitsForAFileToAppear) {
    obsforge::test::TempDir dir;
    const std::string path = dir.path() + "live.dat";
    EventLog events;
    // Without `once` a missing file is not an end: the source keeps trying the path.
    auto source = open("file:" + path, quickOptions(events));
    // Not there yet: quiet reads that keep to their wait, one event only.
    uint8_t buffer[4096];
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Each read may wait up to 80 ms, and the check below bounds it well under a second, so a
        // missing file does not block the caller.
        EXPECT_EQ(source->read(buffer, 80).kind, ReadOutcome::Kind::Quiet);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    }
    EXPECT_FALSE(source->connected());
    // Three failed attempts give a single Failed event, so repeated failure to open the same path
    // is told once.
    EXPECT_EQ(events.count(Kind::Failed), 1) << events.text();

    append(path, "first");
    EXPECT_EQ(readUntil(*source, 5).bytes, "first");
    EXPECT_TRUE(source->connected());
    EXPECT_TRUE(events.has(Kind::Connected, path));
    // For 0.3 s nothing is appended: the reads come back empty and not Ended, since without `once`
    // the end of the file only means waiting.
    const Drained idle = readUntil(*source, 1, 0.3);
    EXPECT_EQ(idle.bytes, "");
    EXPECT_FALSE(idle.ended);
    append(path, "-second");
    append(path, "-third");
    // Both appends land before this read: 7 + 6 = 13 bytes, delivered in the order they were
    // written.
    EXPECT_EQ(readUntil(*source, 13).bytes, "-second-third");
}

TEST(FileSource, ReadsTheOldFileToItsEndBeforeARotatedOne) {
    obsforge::test::TempDir dir;
    const std::string path = dir.path() + "live.dat";
    append(path, "old-1|");
    EventLog events;
    auto source = open("file:" + path, quickOptions(events));
    EXPECT_EQ(readUntil(*source, 6).bytes, "old-1|");

    // The writer renames its file and starts a new one, while bytes still
    // reach the old file through the handle it had open.
    std::ofstream old(path, std::ios::binary | std::ios::app);
    // The flush puts the bytes in the file before the rename below.
    old << "old-2|" << std::flush;
    // After the rename the open stream still writes to the renamed file, and the path names
    // nothing until the next append creates a new file there.
    std::filesystem::rename(path, path + ".1");
    append(path, "new-1|");
    old << "old-3|" << std::flush;
    // 18 = 6 + 6 + 6. "old-3|" comes before "new-1|" although it was written after it, which shows
    // the source drains the old file before moving on.
    EXPECT_EQ(readUntil(*source, 18).bytes, "old-2|old-3|new-1|");
    EXPECT_TRUE(events.has(Kind::Rotated, "another file")) << events.text();
    append(path, "new-2|");
    EXPECT_EQ(readUntil(*source, 6).bytes, "new-2|");

    // Removed with nothing in its place yet: the source waits for the path.
    std::filesystem::remove(path);
    // With the path removed, 0.3 s of reads yields nothing and the source does not end.
    EXPECT_EQ(readUntil(*source, 1, 0.3).bytes, "");
    append(path, "newest|");
    EXPECT_EQ(readUntil(*source, 7).bytes, "newest|");
    // There are two rotations: the rename, and the removal followed by a new file at the path.
    EXPECT_EQ(events.count(Kind::Rotated), 2) << events.text();
}

TEST(FileSource, ATruncatedFileIsReadAgainFromItsStart) {
    obsforge::test::TempDir dir;
    const std::string path = dir.path() + "live.dat";
    append(path, "a long first stretch of bytes");
    EventLog events;
    auto source = open("file:" + path, quickOptions(events));
    // 29 is the length of the first stretch, so the source's position is now at the end of the
    // file.
    EXPECT_EQ(readUntil(*source, 29).bytes.size(), 29u);
    // Resizing keeps the same file but leaves the source's position 29 past its end.
    std::filesystem::resize_file(path, 0);
    append(path, "short");
    // Reading starts again at offset 0, giving "short" rather than waiting for the file to pass 29
    // bytes.
    EXPECT_EQ(readUntil(*source, 5).bytes, "short");
    EXPECT_TRUE(events.has(Kind::Rotated, "truncated")) << events.text();
}

TEST(FileSource, ResumeTokensNameTheFileAndThePositionAfterTheLastByte) {
    obsforge::test::TempDir dir;
    const std::string path = dir.path() + "live.dat";
    append(path, "0123456789");
    EventLog events;
    std::string token;
    {
        auto source = open("file:" + path, quickOptions(events));
        EXPECT_EQ(source->resumeToken(), "");  // nothing read yet
        uint8_t buffer[4];
        // A 4-byte buffer against a 10-byte file makes this single read return exactly 4, so the
        // token's position is 4.
        ASSERT_EQ(source->read(buffer, 100).count, 4u);
        // The token is taken while the source lives; leaving the scope closes it, as when
        // recording stops.
        token = source->resumeToken();
    }
    EXPECT_NE(token.find("offset=4"), std::string::npos) << token;
    append(path, "abc");

    // A token of the file the path names now, after its first `count` bytes.
    auto tokenAfter = [&](size_t count) {
        auto source = open("file:" + path, quickOptions(events));
        EXPECT_EQ(readUntil(*source, count, 5, count).bytes.size(), count);
        return source->resumeToken();
    };
    auto rewrite = [&](const std::string& bytes) {  // in place: the inode stays
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    // `fits` is what resumeFrom must return, `error` a part its message must contain (an empty
    // part matches any message, because find("") is 0), and `read` the bytes the source then
    // gives.
    struct Case {
        const char* name;
        std::function<std::string()> change;  // done while no one records; the token
        bool fits;
        const char* error;
        Bytes read;
    };
    // The cases run in order against one path, each on what the ones before left: the rotation
    // case leaves "rotated" at the path, which the next case then reads from its start.
    const std::vector<Case> cases = {
        {"same file", [&] { return token; }, true, "", "456789abc"},
        {"token not understood", [] { return std::string("dev=1 inode=x"); }, false,
         "not understood", "0123456789abc"},
        {"token of an earlier run, without a hash",
         [&] { return token.substr(0, token.find(" hash=")); }, true, "", "456789abc"},
        {"rotated meanwhile: the old file's rest first",
         [&] {
             // The token's file moves aside to ".1" and a new file at the path gets "rotated", so
             // the source must finish ".1" from offset 4 first.
             std::filesystem::rename(path, path + ".1");
             append(path, "rotated");
             return token;
         },
         true, "", "456789abcrotated"},
        {"rotated meanwhile, the old file gone",
         [&] {
             // With ".1" removed, the token's file is nowhere beside the path, so resumeFrom
             // refuses and the file now at the path is read from its start.
             std::filesystem::remove(path + ".1");
             return token;
         },
         false, "not beside it", "rotated"},
        {"truncated and grown past the position",
         [&] {
             // The token is taken after the first 4 bytes of "rotated"; rewriting in place keeps
             // the file's identity but changes those bytes, so resumeFrom refuses and reading
             // restarts at 0.
             const std::string kept = tokenAfter(4);
             rewrite("ROTATED!!");
             return kept;
         },
         false, "truncated while recording was stopped (its first 4 bytes are not the ones read)",
         "ROTATED!!"},
        {"shorter than the position",
         [&] {
             // The token points after 4 bytes of "ROTATED!!"; resizing to 2 leaves "RO", shorter
             // than the position, so reading restarts at 0 and yields "RO".
             const std::string kept = tokenAfter(4);
             std::filesystem::resize_file(path, 2);
             return kept;
         },
         false, "fewer than the 4 read", "RO"},
    };
    for (const Case& c : cases) {
        // The change runs before the new source opens, so each change happens while no source
        // holds the file.
        const std::string kept = c.change();
        auto source = open("file:" + path, quickOptions(events));
        std::string error;
        EXPECT_EQ(source->resumeFrom(kept, error), c.fits) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(readUntil(*source, c.read.size()).bytes, c.read) << c.name;
    }
    // This Rotated event comes from the "rotated meanwhile" case, which read ".1" before the new
    // file.
    EXPECT_TRUE(events.has(Kind::Rotated, "reading the rest of " + path + ".1 first"))
        << events.text();
}

}  // namespace
}  // namespace obsforge::stream
