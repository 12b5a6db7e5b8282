// The recorder's loop in process, fed by a fake source: a period is converted
// while the stream is silent once the wall clock, carried on from the last
// epoch, passes its end plus the latency; and not before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "recorder/recorder.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"

namespace obsforge::recorder {
namespace {

using Clock = std::chrono::steady_clock;

// Hands out its bytes at once, then stays quiet (an outage) until stopped, or
// ends (`ends`: a file read with --once).
class SilentAfterData : public stream::ByteSource {
  public:
    explicit SilentAfterData(std::vector<uint8_t> bytes, bool ends = false)
        : bytes_(std::move(bytes)), ends_(ends) {}
    stream::ReadOutcome read(std::span<uint8_t> buffer, int waitMilliseconds) override {
        if (at_ < bytes_.size()) {
            const size_t n = std::min(buffer.size(), bytes_.size() - at_);
            std::copy_n(bytes_.begin() + long(at_), n, buffer.begin());
            at_ += n;
            return {stream::ReadOutcome::Kind::Data, n};
        }
        if (ends_) return {stream::ReadOutcome::Kind::Ended, 0};
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliseconds));
        return {stream::ReadOutcome::Kind::Quiet, 0};
    }
    std::string description() const override { return "fake"; }
    bool connected() const override { return true; }

  private:
    std::vector<uint8_t> bytes_;
    bool ends_ = false;
    size_t at_ = 0;
};

TEST(RecorderLoop, ASilentStreamClosesItsPeriodByTheMappedWallClock) {
    test::TempDir dir;
    // 40 s of 1 s epochs, the last ten past a quarter hour's end: not enough
    // for a latency of 12 s by the data alone.
    Scenario scenario;
    scenario.startTowSeconds = 345600 - 30;
    scenario.durationSeconds = 40;
    const std::vector<uint8_t> bytes = generateLog(scenario).bytes;

    RecorderOptions options;
    options.directory = dir.path();
    options.sourceText = "fake";
    options.openSource = [&](const stream::SourceOptions&, std::string&) {
        return std::make_unique<SilentAfterData>(bytes);
    };
    options.periodSeconds = 900;
    options.latencySeconds = 12;
    options.makeSettings = [&](ConversionSettings& settings) {
        settings.siteCode = "TEST";
        settings.periodSeconds = 900;
        settings.outputDirectory = dir.path();
        settings.runTime = 1700000000;
    };
    const std::string linesPath = dir.path() + "lines.txt";
    std::FILE* lines = std::fopen(linesPath.c_str(), "w");
    ASSERT_NE(lines, nullptr);
    std::atomic<bool> stop{false};
    int exit = -1;
    const auto start = Clock::now();
    std::thread recorder([&] { exit = runRecorder(options, stop, lines); });
    // The recorder flushes every line it writes.
    auto output = [&] { return test::readFileBytes(linesPath); };
    auto committed = [&] { return output().find("committed period") != std::string::npos; };
    // The first period ends 30 s into the data: due 30 + 12 - 40 = 2 s after
    // the last epoch came, by the wall clock.
    while (!committed() && Clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(committed()) << output();
    EXPECT_GE(seconds, 1.5) << "closed before the mapped clock reached end + latency";
    // The second period (10 s of data) is not due for another 15 minutes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string text = output();
    stop = true;
    recorder.join();
    std::fclose(lines);
    EXPECT_EQ(exit, kRecordClean);
    size_t count = 0;
    for (size_t at = text.find("committed period"); at != std::string::npos;
         at = text.find("committed period", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_NE(text.find("2022-03-09 23:45:00 GPS: 30 epochs"), std::string::npos) << text;
}

// Counts the lines of `text` that hold `what`.
size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A period whose files cannot be written (here: the output folder is missing)
// is said to have failed once while it is retried, however often (the status
// file counts the attempts); with --once no line promises a timed retry, since
// the run ends after its last try.
TEST(RecorderLoop, AFailedWriteIsSaidOnceAndOnlyPromisesRetriesThatCome) {
    test::TempDir dir;
    Scenario scenario;
    scenario.startTowSeconds = 345600 - 120;
    scenario.durationSeconds = 240;
    const std::vector<uint8_t> bytes = generateLog(scenario).bytes;
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once ? "--once" : "running");
        const std::string directory = dir.path() + (once ? "once/" : "running/");
        std::filesystem::create_directories(directory);
        RecorderOptions options;
        options.directory = directory;
        options.sourceText = "fake";
        options.openSource = [&](const stream::SourceOptions&, std::string&) {
            return std::make_unique<SilentAfterData>(bytes, once);
        };
        options.periodSeconds = 900;
        options.latencySeconds = 0;
        options.statusPath = directory + "status.json";
        options.once = once;
        options.firstRetrySeconds = 1;
        options.lastRetrySeconds = 1;
        options.makeSettings = [&](ConversionSettings& settings) {
            settings.siteCode = "TEST";
            settings.periodSeconds = 900;
            settings.outputDirectory = directory + "missing/";
            settings.runTime = 1700000000;
        };
        const std::string linesPath = directory + "lines.txt";
        std::FILE* lines = std::fopen(linesPath.c_str(), "w");
        ASSERT_NE(lines, nullptr);
        std::atomic<bool> stop{false};
        int exit = -1;
        std::thread recorder([&] { exit = runRecorder(options, stop, lines); });
        if (!once) {
            // Long enough for three tries at one a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(4500));
            stop = true;
        }
        recorder.join();
        std::fclose(lines);
        const std::string text = test::readFileBytes(linesPath);
        const std::string status = test::readFileBytes(directory + "status.json");
        EXPECT_EQ(countOf(text, "committed period"), 0u) << text;
        if (once) {
            EXPECT_EQ(exit, kRecordFailed);
            EXPECT_EQ(countOf(text, "tried again in"), 0u) << text;
            EXPECT_NE(text.find("--finish"), std::string::npos) << text;
        } else {
            EXPECT_EQ(countOf(text, "conversion-failed period 2022-03-09 23:45:00 GPS"), 1u)
                << text;
            EXPECT_EQ(countOf(text, "tried again in 1 s"), 1u) << text;
            const size_t failed = status.find("; failed ");
            EXPECT_TRUE(failed != std::string::npos && std::stoi(status.substr(failed + 9)) >= 3)
                << status;
        }
    }
}

}  // namespace
}  // namespace obsforge::recorder
