#include "rinex/output_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rinex/staged_file.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::processTempPath("obsforge_output_file_");
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(OutputFileTest, WritesEverythingInOrderAndTruncates) {
    const auto path = dir_ / "out.txt";
    {
        std::ofstream old(path);
        old << "old contents that must disappear\n";
    }
    OutputFile file(path.string());
    ASSERT_TRUE(file.isOpen());
    // Several buffers' worth, in pieces that straddle the buffer boundary, plus one
    // piece larger than the buffer.
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        std::string line =
            "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 70), 'x');
        file.write(line);
        file.put('\n');
        expected += line + '\n';
    }
    const std::string big(OutputFile::kBufferSize + 123, 'b');
    file.write(big);
    expected += big;
    file.put('\n');
    expected += '\n';
    EXPECT_EQ(file.lastChar(), '\n');
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(file.ok());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(test::readFileBytes(path), expected);
}

TEST_F(OutputFileTest, FailedOpenIsRecordedWithTheReason) {
    OutputFile file;
    EXPECT_FALSE(file.open((dir_ / "missing" / "out.txt").string()));
    EXPECT_FALSE(file.ok());
    EXPECT_NE(file.errorText().find(std::strerror(ENOENT)), std::string::npos) << file.errorText();
    EXPECT_NE(file.errorText().find("missing/out.txt"), std::string::npos);
    file.write("dropped");
    EXPECT_FALSE(file.close());
}

// A full disk must not pass unnoticed, neither when the buffer spills nor at close.
TEST_F(OutputFileTest, FullDiskIsAFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {
        OutputFile file("/dev/full");
        ASSERT_TRUE(file.isOpen());
        file.write("short text that stays in the buffer\n");
        EXPECT_TRUE(file.ok());
        EXPECT_FALSE(file.close());
        EXPECT_NE(file.errorText().find(std::strerror(ENOSPC)), std::string::npos)
            << file.errorText();
    }
    {
        OutputFile file("/dev/full");
        file.write(std::string(OutputFile::kBufferSize + 1, 'x'));
        EXPECT_FALSE(file.ok());
        const std::string first = file.errorText();
        file.write("more");
        EXPECT_FALSE(file.close());
        EXPECT_EQ(file.errorText(), first);  // the first cause is kept
    }
}

TEST_F(OutputFileTest, WritingWithoutAnOpenFileIsAFailure) {
    OutputFile file;
    EXPECT_TRUE(file.ok());
    file.put('x');
    EXPECT_FALSE(file.ok());
}

TEST_F(OutputFileTest, MoveKeepsTheBufferedText) {
    const auto path = dir_ / "moved.txt";
    OutputFile first(path.string());
    first.write("buffered before the move\n");
    OutputFile second(std::move(first));
    second.write("and after\n");
    EXPECT_TRUE(second.close());
    EXPECT_EQ(test::readFileBytes(path), "buffered before the move\nand after\n");
}

// Staged files: nothing under the final name until the commit; an abandoned
// or forgotten file leaves nothing at all; an existing entry is replaced only
// when asked, and a link at the name is replaced itself, never followed.
TEST_F(OutputFileTest, StagedFileTakesItsNameOnlyWhenCommitted) {
    namespace fs = std::filesystem;
    const fs::path target = dir_ / "site0690.22O";
    auto entries = [&] {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++count;
        return count;
    };
    {
        OutputFile file;
        ASSERT_TRUE(file.openStaged(target.string()));
        file.write("partial\n");
        file.flush();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(entries(), 1u);  // the temporary file, under a hidden ".part" name
    }
    EXPECT_EQ(entries(), 0u);  // forgotten: removed

    OutputFile file;
    ASSERT_TRUE(file.openStaged(target.string()));
    file.write("complete\n");
    ASSERT_TRUE(file.commit(false));
    EXPECT_EQ(test::readFileBytes(target), "complete\n");
    EXPECT_EQ(entries(), 1u);

    ASSERT_TRUE(file.openStaged(target.string()));
    file.write("second\n");
    EXPECT_FALSE(file.commit(false));
    EXPECT_NE(file.errorText().find("will not replace"), std::string::npos) << file.errorText();
    file.abandon();
    EXPECT_EQ(test::readFileBytes(target), "complete\n");
    EXPECT_EQ(entries(), 1u);

    const fs::path victim = dir_ / "victim";
    { std::ofstream(victim) << "keep"; }
    const fs::path link = dir_ / "link.rnx";
    fs::create_symlink(victim, link);
    ASSERT_TRUE(file.openStaged(link.string()));
    file.write("new\n");
    EXPECT_FALSE(file.commit(false));
    file.abandon();
    ASSERT_TRUE(file.openStaged(link.string()));
    file.write("new\n");
    ASSERT_TRUE(file.commit(true));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(test::readFileBytes(link), "new\n");
    EXPECT_EQ(test::readFileBytes(victim), "keep");
}

// A sweep removes only what a writer that died left: a staged file stays
// locked while it waits for its commit, closed or not, and a file written
// after the sweep's start is never touched.
TEST_F(OutputFileTest, SweepRemovesOnlyStagedFilesNoWriterHolds) {
    namespace fs = std::filesystem;
    auto staged = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    };
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::timespec later{now.tv_sec + 60, 0};
    OutputFile file;
    ASSERT_TRUE(file.openStaged((dir_ / "site0690.22O").string()));
    file.write("held\n");
    ASSERT_TRUE(file.close());  // closed, awaiting its commit
    EXPECT_TRUE(removeStaleStagedFiles(dir_.string() + "/", later).empty());
    EXPECT_TRUE(removeStaleStagedFiles(dir_.string() + "/", now).empty());
    ASSERT_EQ(staged().size(), 1u);

    // The writer is gone (as a killed process's descriptors are): stale now,
    // but only for a sweep that started after it last wrote.
    const std::string name = staged()[0];
    const std::string copy = (dir_ / "keep").string();
    fs::copy_file(dir_ / name, copy);
    file = OutputFile();
    fs::rename(copy, dir_ / name);
    EXPECT_TRUE(removeStaleStagedFiles(dir_.string() + "/", now).empty());
    EXPECT_EQ(removeStaleStagedFiles(dir_.string() + "/", later), std::vector<std::string>{name});
    EXPECT_TRUE(staged().empty());
}

// Writers that create and commit files while sweeps run in the same directory,
// in this process and in another: a sweep started at any time takes none of
// them, not even in the moment between a file's creation and its lock.
TEST_F(OutputFileTest, SweepsBesideLiveWritersTakeNothing) {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::timespec later{now.tv_sec + 60, 0};
    const std::string directory = dir_.string() + "/";
    auto writeFiles = [&](const char* prefix, int count) {
        int failures = 0;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%03d0690.22O", prefix, i);
            OutputFile file;
            if (!file.openStaged(directory + name)) {
                ++failures;
                continue;
            }
            file.write("x\n");
            failures += !file.commit(true);
        }
        return failures;
    };
    const pid_t child = ::fork();  // before any thread, so the child inherits no held lock
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(writeFiles("c", 1000) == 0 ? 0 : 1);
    std::atomic<bool> writing{true};
    std::thread sweeper([&] {
        while (writing) removeStaleStagedFiles(directory, later);
    });
    const int failures = writeFiles("p", 1000);
    int status = 0;
    ::waitpid(child, &status, 0);
    writing = false;
    sweeper.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// More files held for their commit than locks are kept (files per period of
// several logs at once): the ones past the bound are unlocked while closed,
// yet no sweep of the same process takes them, whenever it started.
TEST_F(OutputFileTest, SweepNeverTakesThisProcesssOwnStagedFiles) {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::timespec later{now.tv_sec + 60, 0};
    std::vector<OutputFile> held(StagedFileLock::kMaxHeld + 4);
    for (size_t i = 0; i < held.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s%03zu0690.22O", i);
        ASSERT_TRUE(held[i].openStaged((dir_ / name).string()));
        held[i].write("held\n");
        ASSERT_TRUE(held[i].close());
    }
    EXPECT_TRUE(removeStaleStagedFiles(dir_.string() + "/", later).empty());
    for (OutputFile& file : held) EXPECT_TRUE(file.commit(false));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              long(held.size()));
}

TEST(StagedFileName, OnlyOurOwnTemporaryNamesMatch) {
    const std::pair<const char*, bool> cases[] = {
        {".abcd0690.22O.a1b2c3.part", true},
        {".abcd069a.22d.gz.a1b2c3.part", true},
        {".abcd069b15.22N.a1b2c3.part", true},
        {".ABCD12USA_R_20220690000_01D_30S_MO.crx.gz.zzzzzz.part", true},
        {".ABCD12USA_R_20220690000_01H_GN.rnx.000000.part", true},
        {".ABCD0690.qc.json.a1b2c3.part", true},
        {".abcd0690.22O.a1b2c.part", false},    // five characters
        {".abcd0690.22O.A1B2C3.part", false},   // upper case tag
        {"abcd0690.22O.a1b2c3.part", false},    // not hidden
        {".abcd0690.22O.part", false},          // no tag
        {".report.pdf.a1b2c3.part", false},     // no name of ours
        {".abcd0690.22O.a1b2c3.part~", false},  // another program's copy
    };
    for (const auto& [name, ours] : cases) EXPECT_EQ(isStagedFileName(name), ours) << name;
}

}  // namespace
}  // namespace obsforge
