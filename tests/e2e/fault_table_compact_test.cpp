// Archive output as the archives check it: Compact RINEX 1.0 line for line with the
// reference compressor's rules, and gzip files no larger than gzip -6 makes them.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

// The rows of this file (a fixture of its own name: the fault table's fixtures are
// local to each file that includes them).
class ArchiveFaults : public FaultTable {};

// The one file of `directory` whose name ends with `suffix`.
std::string onlyFileEndingWith(const fs::path& directory, const std::string& suffix) {
    std::string found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().string();
        if (name.ends_with(suffix)) {
            EXPECT_TRUE(found.empty()) << found << " and " << name;
            found = name;
        }
    }
    return found;
}

// What zlib at level 6 (the level and algorithm of gzip -6) makes of `text`: a gzip
// member's size.
size_t gzip6Size(const std::string& text) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, uLong(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    const size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

// Issue 23, finding 2. A GPS L2 signal lost for two epochs leaves L2 (and P2) blank
// in the middle of records whose C1, L1, P1 and Doppler carry on. The reference
// compressor resets the flags of every blank observable without a mark, so the
// Compact RINEX 1.0 writes no "&" flag change there; the text restores exactly.
TEST_F(ArchiveFaults, CompactRinex1MarksNoFlagsOfBlankObservablesInsideARecord) {
    Scenario scenario = minuteScenario(4);
    scenario.durationSeconds = 240;
    scenario.quality.signalDropouts = {{kSigGpsL2P, 100, 2}, {kSigGalE5b, 60, 1}};
    writeLog(in("MIDL.dat"), scenario);
    fs::create_directories(root_ / "plain");
    const std::string plainDir = (root_ / "plain").string() + "/";
    ASSERT_EQ(convert({"--rinex2", "--no-rinex3", "-o", plainDir, in("MIDL.dat")}).status, 0);
    ASSERT_EQ(convert({"--rinex2", "--no-rinex3", "--crx", "-o", out(), in("MIDL.dat")}).status, 0);
    const std::string plainName = onlyFileEndingWith(root_ / "plain", "o");
    const std::string compactName = onlyFileEndingWith(root_ / "out", "d");
    ASSERT_FALSE(plainName.empty() || compactName.empty());

    // The log does what the row is about: GPS records with L2 blank before D1.
    int blankInside = 0;
    for (const auto& [key, fields] : e2e::readObservationValues(plainName, false))
        blankInside +=
            key.second[0] == 'G' && fields.count("L1") && !fields.count("L2") && fields.count("D1");
    EXPECT_GT(blankInside, 0);

    test::CompactRinexDecoder decoder;
    const std::string restored = decoder.decode(test::readFileBytes(compactName));
    EXPECT_TRUE(test::linesWithoutTrailingBlanks(restored) ==
                test::linesWithoutTrailingBlanks(test::readFileBytes(plainName)));
    EXPECT_EQ(decoder.blankFlagChanges(), 0);
    EXPECT_EQ(decoder.trailingFlagChanges(), 0);
}

// Issue 23, finding 3. --crx --gzip files are at most 2 % larger than gzip -6 of the
// same text, for whole-number (format 0) logs as for packed ones, and for RINEX 2.11
// as for 3.04.
TEST_F(ArchiveFaults, ArchiveFilesOfEveryMeasurementFormatAreAsSmallAsGzip6) {
    const struct {
        int format;
        double seconds;  // long enough for files of several blocks
    } logs[] = {{0, 5400}, {1, 1500}};
    for (const auto& log : logs) {
        SCOPED_TRACE(log.format);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        Scenario scenario = minuteScenario(6);
        scenario.durationSeconds = log.seconds;
        scenario.measurementFormat = log.format;
        scenario.glonass = scenario.galileo = log.format != 0;
        writeLog(in("SIZE.dat"), scenario);
        ASSERT_EQ(convert({"--rinex2", "--crx", "--gzip", "-o", out(), in("SIZE.dat")}).status, 0);
        int observationFiles = 0;
        for (const auto& entry : fs::directory_iterator(root_ / "out")) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with("d.gz") && !name.ends_with(".crx.gz")) continue;
            SCOPED_TRACE(name);
            ++observationFiles;
            const std::string stored = test::readFileBytes(entry.path());
            const std::string text = test::inflateFirstMember(stored);
            ASSERT_GT(text.size(), size_t(1) << 20);  // more than one block
            EXPECT_LE(double(stored.size()), 1.02 * double(gzip6Size(text)));
        }
        EXPECT_EQ(observationFiles, 2);
    }
}

}  // namespace
}  // namespace obsforge
