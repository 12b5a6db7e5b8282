// Logs read one after the other as one log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "receiver/log_input.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;

class JoinedInput : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::processTempPath("joined-input-");
        fs::create_directories(dir_);
        // An empty log between two others must not end the stream.
        for (const std::string& text :
             {std::string("first log|"), std::string(), std::string("second|"),
              std::string(3 << 20, 'x') + "third"}) {
            // Each log is named after its index (log0 to log3), so paths_ keeps the order
            // openJoined reads them in, and whole_ collects the expected joined text. The last log
            // is 3 << 20 = 3145728 'x' bytes followed by "third".
            const std::string path = (dir_ / ("log" + std::to_string(paths_.size()))).string();
            std::ofstream(path, std::ios::binary) << text;
            paths_.push_back(path);
            whole_ += text;
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reads one byte at a time until get() returns a negative value, which marks the end of the
    // joined stream.
    static std::string readAll(LogInput& input) {
        std::string text;
        for (int c = input.get(); c >= 0; c = input.get()) text.push_back(char(c));
        return text;
    }

    fs::path dir_;
    std::vector<std::string> paths_;
    std::string whole_;
};

TEST_F(JoinedInput, ReadsSeeksAndLocatesAcrossLogs) {
    std::string error;
    std::unique_ptr<LogInput> input = LogInput::openJoined(paths_, &error);
    ASSERT_TRUE(input) << error;
    EXPECT_EQ(input->size(), int64_t(whole_.size()));
    EXPECT_EQ(input->partCount(), 4u);
    EXPECT_EQ(readAll(*input), whole_);
    EXPECT_EQ(input->position(), int64_t(whole_.size()));

    // Back into the second log's bytes, then to the far end of the third.
    ASSERT_TRUE(input->seek(12));
    EXPECT_EQ(input->partAt(12), 2u);
    EXPECT_EQ(input->partAt(9), 0u);
    uint8_t bytes[6];
    ASSERT_EQ(input->read(bytes, 6), 6u);
    EXPECT_EQ(std::string(bytes, bytes + 6), "cond|x");
    const int64_t tail = int64_t(whole_.size()) - 5;
    ASSERT_TRUE(input->seek(tail));
    EXPECT_EQ(readAll(*input), "third");
    ASSERT_TRUE(input->rewind());
    // skipUntil stops before the '|' and reports the 9 bytes it passed, so the next read starts at
    // the delimiter itself.
    EXPECT_EQ(input->skipUntil('|'), 9u);
    EXPECT_EQ(readAll(*input), whole_.substr(9));
}

// Opening fails as soon as one path is missing, and the error must name that path. An empty path
// list fails too.
TEST_F(JoinedInput, AMissingLogIsNamed) {
    paths_.push_back((dir_ / "missing").string());
    std::string error;
    EXPECT_FALSE(LogInput::openJoined(paths_, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(LogInput::openJoined({}, &error));
}

}  // namespace
}  // namespace obsforge
