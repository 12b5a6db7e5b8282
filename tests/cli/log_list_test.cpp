/*
 * Checks how log arguments on the command line become a list of LogEntry values, and how a single
 * path splits into a directory and a file name. The fixture gives each test a fresh directory
 * under the system temp path, named after the test, cleared before the test and removed after it.
 * expandLogArguments either fills the list and returns true, or returns false with a message in
 * the error string. splitLogPath and withTrailingSlash are checked on plain strings, with no files
 * involved.
 */
#include "cli/log_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace obsforge {
namespace {

namespace fs = std::filesystem;

class LogListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's own name keeps tests apart, and remove_all first clears whatever an
        // interrupted earlier run left behind.
        dir_ = fs::temp_directory_path() /
               ("obsforge_loglist_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The ofstream is a temporary, so the one-byte file is written and closed before touch
    // returns.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    fs::path dir_;
};

TEST_F(LogListTest, DirectoryGivesItsLogsInNameOrder) {
    // Only b.dat, A.DAT, c.Dat and a.dat are expected back, since the extension matches .dat in
    // any case. A name that is only 'dat', the dot file '.dat', 'x.dat.bak' and the text file are
    // all passed over.
    for (const char* name :
         {"b.dat", "A.DAT", "c.Dat", "a.dat", "notes.txt", "dat", ".dat", "x.dat.bak"}) {
        touch(name);
    }
    fs::create_directories(dir_ / "sub.dat");  // a directory is not a log
    std::vector<LogEntry> logs;
    std::string error;
    const std::string dir = dir_.string();
    // Named files keep their place around the expanded directory and need not exist. Each entry of
    // the directory is joined to the directory text exactly as given, trailing slash included.
    ASSERT_TRUE(expandLogArguments({"first.dat", dir + "/", "last.dat"}, &logs, &error)) << error;
    std::vector<std::string> paths;
    for (const LogEntry& log : logs) paths.push_back(log.path);
    // Names sort byte by byte, so 'A.DAT' (capital A is 65) comes before 'a.dat' (97).
    EXPECT_EQ(paths, (std::vector<std::string>{"first.dat", dir + "/A.DAT", dir + "/a.dat",
                                               dir + "/b.dat", dir + "/c.Dat", "last.dat"}));
    EXPECT_EQ(logs[1].directory, dir + "/");
    EXPECT_EQ(logs[1].fileName, "A.DAT");
}

TEST_F(LogListTest, DirectoryWithoutLogsIsAnError) {
    touch("readme.txt");
    std::vector<LogEntry> logs;
    std::string error;
    EXPECT_FALSE(expandLogArguments({dir_.string()}, &logs, &error));
    EXPECT_EQ(error, "the directory '" + dir_.string() + "' holds no .dat log");
}

TEST(LogList, PathsSplitIntoDirectoryAndName) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
    };
    // A bare name gets the directory './' and a name at the root keeps '/'. A last component
    // without an extension still counts as the file name.
    for (const Case& c :
         {Case{"sample.dat", "./", "sample.dat"}, Case{"logs/a.dat", "logs/", "a.dat"},
          Case{"/data/x/A", "/data/x/", "A"}, Case{"/a.dat", "/", "a.dat"}}) {
        const LogEntry entry = splitLogPath(c.path);
        EXPECT_EQ(entry.directory, c.directory) << c.path;
        EXPECT_EQ(entry.fileName, c.name) << c.path;
    }
    // Runs of trailing slashes collapse to one, and an empty directory becomes the current one.
    EXPECT_EQ(withTrailingSlash("out"), "out/");
    EXPECT_EQ(withTrailingSlash("out//"), "out/");
    EXPECT_EQ(withTrailingSlash("/"), "/");
    EXPECT_EQ(withTrailingSlash(""), "./");
}

}  // namespace
}  // namespace obsforge
