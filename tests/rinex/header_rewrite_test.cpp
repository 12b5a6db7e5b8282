/*
 * Tests ObservationFileEdit, which opens a plain or gzipped observation file, exposes its header
 * bytes, and writes the file again with a new header ahead of the unchanged record bytes;
 * renameObservationFile and keptOriginalPath are also tested. The fixture writes files into a
 * temporary directory, and contents() lists that directory so each test can check that no
 * temporary file is left behind. rewrite() always swaps kHeader for kEdited, which differ only in
 * the MARKER NAME line.
 */
#include "rinex/header_rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace obsforge {
namespace {

namespace fs = std::filesystem;

std::string line(const std::string& values, const std::string& label) {
    std::string text = values;
    text.resize(60, ' ');
    // Unlike the header tests, lines are not padded to 80 columns.
    return text + label + "\n";
}

const std::string kHeader =
    line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
    line("", "MARKER NAME") + line("", "END OF HEADER");
const std::string kEdited =
    line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
    line("ALGO", "MARKER NAME") + line("", "END OF HEADER");

// Records that are no RINEX at all: the edit copies bytes, whatever they are.
std::string records(size_t size) {
    std::string text;
    // The counter times the constant wraps modulo 2^32 and only varies the line text. The loop
    // stops once size is reached, so the result may overrun it by up to one line.
    for (uint32_t i = 0; text.size() < size; ++i)
        text += "> record " + std::to_string(i * 2654435761u) + "\n";
    return text;
}

// One gzip member of `text`.
std::string gzipped(const std::string& text) {
    z_stream stream{};
    // Window bits of 15 + 16 make zlib write a gzip wrapper; level 6 is the level the rewritten
    // file is compared against below.
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack lets a single deflate call with Z_FINISH write the whole member.
    std::string out(deflateBound(&stream, uLong(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // total_out is the member's length, so the unused tail of the buffer is dropped.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class HeaderRewrite : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.path() + name;
        // Binary mode writes the bytes exactly as given, including the gzip data.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            // Entries that are not regular files are marked instead of read.
            files[entry.path().filename().string()] =
                entry.is_regular_file() ? test::readFileBytes(entry.path()) : "(not a file)";
        }
        return files;
    }
    // Opens and rewrites `path` with kEdited's header; the error, empty on success.
    static std::string rewrite(const std::string& path, const std::string& finalPath,
                               bool keepOriginal = false) {
        std::string error;
        auto file = ObservationFileEdit::open(path, &error);
        if (!file) return error;
        // Every file passed here must start with kHeader, so this also checks that open() read
        // exactly that header.
        EXPECT_EQ(file->headerBytes(), kHeader);
        return file->writeEdited(kEdited, finalPath, keepOriginal);
    }
    test::TempDir dir_{"obsforge-rewrite-"};
};

TEST_F(HeaderRewrite, PlainAndGzippedFilesKeepEveryRecordByte) {
    // 3 << 20 is 3 MiB of records.
    const std::string body = records(3 << 20);  // several read chunks
    const std::string plain = write("a.rnx", kHeader + body);
    // Mode 0640 is set before the rewrite, so the check below shows the new file keeps the
    // original's permission bits.
    chmod(plain.c_str(), 0640);
    EXPECT_EQ(rewrite(plain, plain), "");
    EXPECT_EQ(test::readFileBytes(plain), kEdited + body);
    struct stat status {};
    stat(plain.c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // Several members (as the converter writes them) come back as one member.
    const size_t cut = kHeader.size() + body.size() / 3;
    const std::string whole = kHeader + body;
    const std::string gz =
        write("b.rnx.gz", gzipped(whole.substr(0, 100)) + gzipped(whole.substr(100, cut - 100)) +
                              gzipped(whole.substr(cut)));
    EXPECT_EQ(rewrite(gz, gz), "");
    EXPECT_EQ(test::gunzipFile(gz), kEdited + body);
    // The result equals one fresh member made by gzipped(), so the rewrite writes a single member
    // with the same compression settings.
    EXPECT_EQ(test::readFileBytes(gz), gzipped(kEdited + body));
    // Only a.rnx and b.rnx.gz remain.
    EXPECT_EQ(contents().size(), 2u);  // no temporary file left
}

TEST_F(HeaderRewrite, DamageLeavesTheFileAsItWas) {
    const std::string body = records(400000);
    const std::string good = gzipped(kHeader + body);
    std::string flipped = good;
    // XOR with 0x55 changes one byte in the middle of the compressed stream.
    flipped[flipped.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"cut.rnx.gz", good.substr(0, good.size() - 100), "damaged gzip data: it ends inside"},
        {"flipped.rnx.gz", flipped, "damaged gzip data"},
        {"tail.rnx.gz", good + "garbage", "damaged gzip data: bytes after the last gzip member"},
        {"nav.rnx",
         line("     3.04           N: GNSS NAV DATA    G", "RINEX VERSION / TYPE") +
             line("", "END OF HEADER") + body,
         "not an observation file"},
        {"open.rnx",
         line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") + body,
         "the header has no END OF HEADER line"},
        {"long.rnx",
         [&] {
             // The header passes kMaxHeaderBytes before its END OF HEADER, so it is refused even
             // though the line does come later.
             std::string text =
                 line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE");
             while (text.size() < kMaxHeaderBytes + 1000) text += line("", "COMMENT");
             return text + line("", "END OF HEADER") + body;
         }(),
         "an over-long header"},
        {"wide.rnx",
         kHeader.substr(0, 81) + std::string(100, 'x') + "\n" + kHeader.substr(81) + body,
         "header line 2 is longer than 80 columns"},
        {"log.dat", std::string("\xaa\x44\x12\x1c", 4) + std::string(5000, '\0'), "not a RINEX"},
        {"empty.rnx", "", "not a RINEX observation file"},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.bytes);
        const std::string error = rewrite(path, path);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // After every failure the file must still hold exactly the bytes it was written with.
        EXPECT_EQ(test::readFileBytes(path), c.bytes) << c.name;
    }
    // One file per case, and nothing more.
    EXPECT_EQ(contents().size(), cases.size());  // no temporary file left

    std::string error;
    EXPECT_FALSE(ObservationFileEdit::open(dir_.path() + "missing.rnx", &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(ObservationFileEdit::open(dir_.make("dir.rnx"), &error));
    EXPECT_EQ(error, "not a regular file");
    // The link points at nav.rnx, which exists, so the refusal comes from the link itself.
    fs::create_symlink(dir_.path() + "nav.rnx", dir_.path() + "link.rnx");
    EXPECT_FALSE(ObservationFileEdit::open(dir_.path() + "link.rnx", &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

TEST_F(HeaderRewrite, KeepsTheOriginalAndNeverReplacesAnotherFile) {
    const std::string body = records(1000);
    const std::string path = write("ALGO12USA_R_20220690000_15M_01S_MO.rnx", kHeader + body);
    EXPECT_EQ(rewrite(path, path, true), "");
    EXPECT_EQ(test::readFileBytes(path), kEdited + body);
    // With keepOriginal, the old bytes stay at the name keptOriginalPath gives.
    EXPECT_EQ(test::readFileBytes(keptOriginalPath(path)), kHeader + body);
    // A second kept original would lose the first: refused, nothing changed.
    const std::string before = test::readFileBytes(path);
    std::string error;
    auto file = ObservationFileEdit::open(path, &error);
    ASSERT_TRUE(file) << error;
    // The kept copy from the first rewrite is already there, so a second one is refused.
    EXPECT_NE(file->writeEdited(kHeader, path, true).find("already exists"), std::string::npos);
    EXPECT_EQ(test::readFileBytes(path), before);

    // Renamed: only to a free name; the old name goes.
    const std::string other = write("other.rnx", kHeader + body);
    const std::string taken = write("taken.rnx", "mine");
    // The rename target exists, so both the taken file and the source stay untouched.
    EXPECT_NE(rewrite(other, taken).find("taken.rnx already exists"), std::string::npos);
    EXPECT_EQ(test::readFileBytes(taken), "mine");
    EXPECT_EQ(test::readFileBytes(other), kHeader + body);
    // A free target name succeeds, and the source name is removed.
    EXPECT_EQ(rewrite(other, dir_.path() + "new.rnx"), "");
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(test::readFileBytes(dir_.path() + "new.rnx"), kEdited + body);
    EXPECT_NE(renameObservationFile(dir_.path() + "new.rnx", taken).find("already exists"),
              std::string::npos);
    // The four files are the rewritten ALGO file, its kept original, taken.rnx and new.rnx.
    EXPECT_EQ(contents().size(), 4u);
}

TEST_F(HeaderRewrite, AnInterruptedRewriteLeavesNothingBehind) {
    const std::string body = records(2 << 20);
    const std::string path = write("a.rnx", kHeader + body);
    std::string error;
    auto file = ObservationFileEdit::open(path, &error);
    ASSERT_TRUE(file) << error;
    // cancel is set before the call, so the rewrite is interrupted from the start.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(file->writeEdited(kEdited, path, true, &cancel), "interrupted");
    // Only a.rnx remains, with its old bytes: no kept original and no temporary file, even though
    // keepOriginal was true.
    EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"a.rnx", kHeader + body}}));
}

}  // namespace
}  // namespace obsforge
