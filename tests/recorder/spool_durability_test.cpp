// The spool survives crashes with exactly the bytes it synced, refuses a second
// recorder, keeps very late frames out of the period files, and rides out a
// full disk.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tests/recorder/recorder_test_support.h"

namespace obsforge::recorder {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::vector<uint8_t>& hourlyStream() {
    static const std::vector<uint8_t> stream = generateLog(baseScenario(3 * 3600, 5)).bytes;
    return stream;
}

void feed(StreamSpool& spool, const std::vector<uint8_t>& bytes, size_t from, size_t to,
          std::mt19937& random) {
    while (from < to) {
        const size_t piece = std::min(to - from, size_t(random() % 9000) + 1);
        spool.append({bytes.data() + from, piece});
        from += piece;
    }
}

// Every byte the spool's chunks hold, in stream order.
std::string chunkBytes(StreamSpool& spool) {
    std::string joined;
    for (const HeldPeriod& held : spool.heldPeriods())
        joined += test::readFileBytes(spool.inputOf(held.start).paths.back());
    return joined;
}

// A measurement frame that ends before `offset`, as the stream holds it.
std::vector<uint8_t> measurementFrameBefore(const std::vector<uint8_t>& stream, size_t offset) {
    const std::string text(stream.begin(), stream.begin() + long(offset));
    const size_t start = text.rfind("[MEAS1B]", text.size() - 3000);
    const size_t length = stream[start + 8] | (stream[start + 9] << 8);
    return {stream.begin() + long(start), stream.begin() + long(start + 8 + length + 7)};
}

size_t epochOffset(const GeneratedLog& log, double secondsAfterStart) {
    const int64_t wanted = int64_t(log.summary.startWeek) * 604800000 +
                           int64_t((kMidnight + secondsAfterStart) * 1000);
    for (const auto& mark : log.epochMarks) {
        if (mark.gpsMilliseconds >= wanted) return mark.offset;
    }
    return log.bytes.size();
}

enum class Crash { DroppedObject, KilledProcess };

class SpoolCrash : public ::testing::TestWithParam<Crash> {};

// Bytes appended after the last sync are gone after a crash, those before it
// are all there, the token is the synced one; feeding from the token on
// gives the files of the whole stream.
TEST_P(SpoolCrash, ReopenHoldsExactlyTheSyncedBytesAndResumesAtTheToken) {
    const std::vector<uint8_t>& stream = hourlyStream();
    TempDir dir;
    const std::string spoolDir = dir.make("spool");
    // Mid-frame in the second hour, so the tail and a closed chunk are involved.
    const size_t synced = stream.size() * 45 / 100 + 17;
    const size_t crashedAt = stream.size() * 80 / 100;
    auto run = [&] {
        std::string error;
        auto spool = StreamSpool::open(spoolDir, kPeriodHour, error);
        if (!spool) return false;
        std::mt19937 random(3);
        feed(*spool, stream, 0, synced, random);
        if (!spool->sync("offset " + std::to_string(synced), error)) return false;
        feed(*spool, stream, synced, crashedAt, random);
        if (GetParam() == Crash::KilledProcess) ::raise(SIGKILL);
        return true;  // the object goes without a sync
    };
    if (GetParam() == Crash::KilledProcess) {
        const pid_t child = fork();
        if (child == 0) _exit(run() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
        ASSERT_TRUE(run());
    }

    std::string error;
    auto spool = StreamSpool::open(spoolDir, kPeriodHour, error);
    ASSERT_TRUE(spool) << error;
    EXPECT_EQ(spool->resumeToken(), "offset " + std::to_string(synced));
    EXPECT_EQ(spool->counts().bytesReceived, synced);
    EXPECT_EQ(spool->openNotes(), std::vector<std::string>{});
    std::mt19937 random(5);
    feed(*spool, stream, synced, stream.size(), random);
    spool->endOfStream();
    ASSERT_TRUE(spool->sync("end", error)) << error;
    EXPECT_TRUE(chunkBytes(*spool) == std::string(stream.begin(), stream.end()));

    const std::string batch = dir.make("batch");
    const std::string recorded = dir.make("recorded");
    ASSERT_EQ(convertWhole(stream, batch, kPeriodHour, OutputForm::plain()).code, kResultConverted);
    RecordRun result;
    convertClosed(*spool, recorded, kPeriodHour, OutputForm::plain(), true, result);
    EXPECT_EQ(result.failures, std::vector<std::string>{});
    expectSameFiles(batch, recorded);
}

INSTANTIATE_TEST_SUITE_P(Crashes, SpoolCrash,
                         ::testing::Values(Crash::DroppedObject, Crash::KilledProcess),
                         [](const auto& info) {
                             return info.param == Crash::DroppedObject ? "DroppedObject"
                                                                       : "KilledProcess";
                         });

// Five crashes at random moments of a recording that converts and releases
// its periods as it goes: every restart resumes at the synced token, and the
// files are those of the whole stream.
TEST(SpoolCrash, RepeatedCrashesLoseNothingAndRepeatNothing) {
    const std::vector<uint8_t>& stream = hourlyStream();
    TempDir dir;
    const std::string spoolDir = dir.make("spool");
    const std::string recorded = dir.make("recorded");
    std::mt19937 random(23);
    RecordRun run;
    for (int restart = 0; restart <= 5; ++restart) {
        std::string error;
        auto spool = StreamSpool::open(spoolDir, kPeriodHour, error);
        ASSERT_TRUE(spool) << error;
        const std::string token = spool->resumeToken();
        size_t at = token.empty() ? 0 : std::stoul(token);
        EXPECT_EQ(spool->counts().bytesReceived, at);
        const size_t crashAt = restart == 5 ? stream.size() : at + random() % (stream.size() / 4);
        while (at < std::min(crashAt, stream.size())) {
            const size_t piece = std::min(stream.size() - at, size_t(random() % 30000) + 1);
            spool->append({stream.data() + at, piece});
            at += piece;
            if (random() % 4 == 0) {
                ASSERT_TRUE(spool->sync(std::to_string(at), error)) << error;
                convertClosed(*spool, recorded, kPeriodHour, OutputForm::archive(), false, run);
            }
        }
        if (restart == 5) {
            spool->endOfStream();
            ASSERT_TRUE(spool->sync(std::to_string(at), error)) << error;
            convertClosed(*spool, recorded, kPeriodHour, OutputForm::archive(), true, run);
        }
    }
    EXPECT_EQ(run.failures, std::vector<std::string>{});
    EXPECT_EQ(run.periodsConverted, 3);
    const std::string batch = dir.make("batch");
    ASSERT_EQ(convertWhole(stream, batch, kPeriodHour, OutputForm::archive()).code,
              kResultConverted);
    expectSameFiles(batch, recorded);
}

TEST(SpoolCrash, ChunksTheDiskLostAreReported) {
    const std::vector<uint8_t>& stream = hourlyStream();
    TempDir dir;
    std::string error;
    {
        auto spool = StreamSpool::open(dir.path(), kPeriodHour, error);
        ASSERT_TRUE(spool) << error;
        spool->append({stream.data(), 100000});
        ASSERT_TRUE(spool->sync("t", error)) << error;
    }
    const fs::path chunk = fs::path(dir.path()) / ".obsforge-spool" / "chunk-1.dat";
    fs::resize_file(chunk, 60000);
    auto spool = StreamSpool::open(dir.path(), kPeriodHour, error);
    ASSERT_TRUE(spool) << error;
    ASSERT_EQ(spool->openNotes().size(), 1u);
    EXPECT_NE(spool->openNotes()[0].find("lost"), std::string::npos) << spool->openNotes()[0];
}

TEST(SpoolLock, ASecondRecorderOnTheDirectoryIsRefused) {
    TempDir dir;
    std::string error;
    auto first = StreamSpool::open(dir.path(), kPeriodHour, error);
    ASSERT_TRUE(first) << error;
    auto second = StreamSpool::open(dir.path(), kPeriodHour, error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find(".obsforge-spool/lock"), std::string::npos) << error;
    EXPECT_NE(error.find("another recorder"), std::string::npos) << error;

    // Another process is refused as well; once the first is gone the lock is free.
    const pid_t child = fork();
    if (child == 0) {
        std::string childError;
        _exit(StreamSpool::open(dir.path(), kPeriodHour, childError) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    first.reset();
    EXPECT_TRUE(StreamSpool::open(dir.path(), kPeriodHour, error)) << error;
}

// A spool holding a period not yet committed keeps its length; one holding
// none (every period committed, or nothing received) takes another.
TEST(SpoolLock, AnotherPeriodLengthIsRefusedUntilTheSpoolIsFinished) {
    TempDir dir;
    std::string error;
    const std::vector<uint8_t> minutes = generateLog(baseScenario(120, 30)).bytes;
    {
        auto spool = StreamSpool::open(dir.path(), kPeriodHour, error);
        ASSERT_TRUE(spool);
        spool->append(minutes);
        ASSERT_TRUE(spool->sync("", error));
    }
    EXPECT_FALSE(StreamSpool::open(dir.path(), kPeriodDay, error));
    EXPECT_NE(error.find("3600"), std::string::npos) << error;
    {
        auto spool = StreamSpool::open(dir.path(), kPeriodHour, error);
        ASSERT_TRUE(spool) << error;
        const std::vector<HeldPeriod> held = spool->heldPeriods();
        ASSERT_EQ(held.size(), 1u);
        spool->closeOpenPeriod();
        spool->release(held[0].start);
        ASSERT_TRUE(spool->sync("", error));
    }
    auto committed = StreamSpool::open(dir.path(), kPeriodDay, error);
    ASSERT_TRUE(committed) << error;
    EXPECT_EQ(committed->periodSeconds(), kPeriodDay);

    TempDir fresh;
    {
        auto spool = StreamSpool::open(fresh.path(), kPeriodHour, error);
        ASSERT_TRUE(spool && spool->sync("", error));
    }
    EXPECT_TRUE(StreamSpool::open(fresh.path(), kPeriodDay, error)) << error;
}

// A frame of a period already converted is counted and kept apart; a frame of
// a period that is over but not yet converted stays in the stream, which a
// conversion leaves out as a conversion of the whole stream does.
TEST(SpoolLateFrames, AreCountedKeptApartAndNeverWrittenIntoAPeriod) {
    const GeneratedLog log = generateLog(baseScenario(3 * 3600, 30));
    const size_t hourOne = epochOffset(log, 3600);
    const size_t intoHourTwo = epochOffset(log, 2 * 3600 + 600);
    const std::vector<uint8_t> lateOfHourZero = measurementFrameBefore(log.bytes, hourOne);
    const std::vector<uint8_t> lateOfHourOne =
        measurementFrameBefore(log.bytes, intoHourTwo - 2000);

    TempDir dir;
    const std::string recorded = dir.make("recorded");
    std::string error;
    auto spool = StreamSpool::open(dir.make("spool"), kPeriodHour, error);
    ASSERT_TRUE(spool) << error;
    std::mt19937 random(11);
    std::vector<uint8_t> delivered;
    auto deliver = [&](const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        feed(*spool, bytes, from, to, random);
        delivered.insert(delivered.end(), bytes.begin() + long(from), bytes.begin() + long(to));
    };
    RecordRun run;
    deliver(log.bytes, 0, hourOne);
    // The stream fell silent and the wall clock closed the first hour.
    spool->closeOpenPeriod();
    convertClosed(*spool, recorded, kPeriodHour, OutputForm::plain(), false, run);
    deliver(lateOfHourZero, 0, lateOfHourZero.size());
    EXPECT_EQ(spool->counts().lateFrames, 1u);
    deliver(log.bytes, hourOne, intoHourTwo);
    deliver(lateOfHourOne, 0, lateOfHourOne.size());
    EXPECT_EQ(spool->counts().lateFrames, 1u);
    deliver(log.bytes, intoHourTwo, log.bytes.size());
    spool->endOfStream();
    ASSERT_TRUE(spool->sync("", error)) << error;
    convertClosed(*spool, recorded, kPeriodHour, OutputForm::plain(), true, run);
    EXPECT_EQ(run.failures, std::vector<std::string>{});
    EXPECT_EQ(run.periodsConverted, 3);

    const std::string late =
        test::readFileBytes(fs::path(dir.path()) / "spool" / ".obsforge-spool" / "late-frames.dat");
    EXPECT_TRUE(late == std::string(lateOfHourZero.begin(), lateOfHourZero.end()));
    const std::string batch = dir.make("batch");
    ASSERT_EQ(convertWhole(delivered, batch, kPeriodHour, OutputForm::plain()).code,
              kResultConverted);
    expectSameFiles(batch, recorded);
}

// Runs `body` in a child with a private tmpfs of `size` at `mountPoint`;
// returns its exit status, 77 when this machine does not allow the mount.
int inSmallFilesystem(const std::string& mountPoint, const char* size,
                      const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) _exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) _exit(77);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// With the disk full the spool keeps the bytes in memory and says so at each
// sync; once space returns the next sync writes them all. Beyond the memory
// bound bytes are counted as lost, and nothing crashes.
TEST(SpoolFullDisk, HoldsBytesInMemoryAndResumesWhenSpaceReturns) {
    const std::vector<uint8_t>& stream = hourlyStream();
    TempDir dir;
    const std::string mountPoint = dir.make("small");
    const int status = inSmallFilesystem(mountPoint, "4m", [&]() -> int {
        const std::string filler = mountPoint + "filler";
        {
            std::ofstream out(filler, std::ios::binary);
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 3; ++i) out << block;
        }
        std::string error;
        auto spool = StreamSpool::open(mountPoint, kPeriodHour, error);
        if (!spool) return 10;
        std::mt19937 random(1);
        const size_t part = std::min(stream.size(), size_t(3) << 20);
        if (part < (size_t(3) << 19)) return 9;
        feed(*spool, stream, 0, part, random);
        if (spool->sync("t", error)) return 11;
        if (error.find("full") == std::string::npos) return 12;
        if (spool->counts().bytesHeldInMemory == 0) return 13;
        fs::remove(filler);
        if (!spool->sync("t", error)) return 14;
        if (spool->counts().bytesHeldInMemory > 1 << 16) return 15;
        // All but the incomplete frame at the end is in the chunks, byte for byte.
        const std::string held = chunkBytes(*spool);
        if (held.size() + (1 << 16) < part ||
            held != std::string(stream.begin(), stream.begin() + long(held.size())))
            return 16;

        // Full again, with more than memory may hold.
        {
            std::ofstream out(filler, std::ios::binary);
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 8; ++i) out << block;
        }
        const std::vector<uint8_t> block(1 << 20, 0x55);
        for (int i = 0; i < 40; ++i) spool->append(block);
        if (spool->sync("t", error)) return 17;
        const SpoolCounts counts = spool->counts();
        if (counts.bytesLost == 0) return 18;
        if (counts.bytesHeldInMemory > StreamSpool::kMemoryBound + (1 << 20)) return 19;
        return error.find("full") == std::string::npos ? 20 : 0;
    });
    if (status == 77) GTEST_SKIP() << "a private tmpfs cannot be mounted here (unshare/mount)";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace obsforge::recorder
