#include "rinex/compact_rinex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rinex/gzip_sink.h"
#include "rinex/output_file.h"
#include "tests/support/compact_rinex_decoder.h"
#include "tests/support/gzip_stream.h"
#include "tests/support/test_files.h"

namespace obsforge {
namespace {

const std::filesystem::path kKnownAnswers =
    std::filesystem::path(OBSFORGE_SOURCE_DIR) / "tests/data/compact_rinex";

// Feeds `text` to a stage in pieces of changing sizes (lines cut anywhere), then
// finishes it; everything the stage handed on.
std::string runStage(OutputSink& stage, const std::string& text) {
    static constexpr size_t kPieces[] = {1, 7, 80, 4093, 65536, 3};
    std::string out;
    size_t at = 0;
    for (size_t i = 0; at < text.size(); ++i) {
        const size_t size = std::min(kPieces[i % std::size(kPieces)], text.size() - at);
        out.append(stage.process(std::string_view(text).substr(at, size)));
        at += size;
    }
    out.append(stage.finish());
    return out;
}

std::string encode(const std::string& plain, std::string* error = nullptr) {
    CompactRinexEncoder encoder("Obsforge 9.9.9", "01-Jan-26 00:00");
    std::string out = runStage(encoder, plain);
    if (error) *error = encoder.error();
    return out;
}

struct KnownAnswer {
    const char* plain;
    const char* compact;
};

class CompactRinexKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

// The reference compressor's output, line for line, apart from its program/date line.
TEST_P(CompactRinexKnownAnswer, EncoderWritesTheReferenceLines) {
    const std::string plain = test::readFileBytes(kKnownAnswers / GetParam().plain);
    const std::string reference = test::readFileBytes(kKnownAnswers / GetParam().compact);
    ASSERT_FALSE(plain.empty());
    std::string error;
    const std::string ours = encode(plain, &error);
    EXPECT_EQ(error, "");
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back(), '\n');
    const std::vector<std::string> want = test::linesWithoutTrailingBlanks(reference);
    std::vector<std::string> got;
    for (size_t at = 0; at < ours.size();) {
        const size_t end = ours.find('\n', at);
        got.push_back(ours.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got[1], test::sp(0) + "Obsforge 9.9.9" + test::sp(26) + "01-Jan-26 00:00" +
                          test::sp(5) + "CRINEX PROG / DATE");
    int shown = 0;
    for (size_t i = 0; i < want.size() && shown < 5; ++i) {
        if (i == 1) continue;
        if (got[i] != want[i]) {
            ADD_FAILURE() << "line " << i + 1 << "\n ours: '" << got[i] << "'\n want: '" << want[i]
                          << "'";
            ++shown;
        }
    }
}

// The test decoder restores the plain file from the reference compressor's output.
TEST_P(CompactRinexKnownAnswer, DecoderRestoresThePlainFile) {
    const std::string plain = test::readFileBytes(kKnownAnswers / GetParam().plain);
    const std::string reference = test::readFileBytes(kKnownAnswers / GetParam().compact);
    EXPECT_EQ(test::linesWithoutTrailingBlanks(test::decodeCompactRinex(reference)),
              test::linesWithoutTrailingBlanks(plain));
}

INSTANTIATE_TEST_SUITE_P(Examples, CompactRinexKnownAnswer,
                         ::testing::Values(KnownAnswer{"cx010690.22O", "cx010690.22D"},
                                           KnownAnswer{"cx020510.23O", "cx020510.23D"},
                                           KnownAnswer{"cx0112USA_R_20220690113_15M_05S_MO.rnx",
                                                       "cx0112USA_R_20220690113_15M_05S_MO.crx"},
                                           KnownAnswer{"cx0212USA_R_20230510346_15M_30S_MO.rnx",
                                                       "cx0212USA_R_20230510346_15M_30S_MO.crx"}));

std::string fixedField(long long thousandths) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", thousandths < 0 ? "-" : "",
                  std::llabs(thousandths) / 1000, std::llabs(thousandths) % 1000);
    std::string s = text;
    return std::string(14 - s.size(), ' ') + s;
}

// Observation text with what the known answers lack: satellites that set and rise
// again, observables that drop out, a jump beyond the difference limit, a receiver
// clock offset that comes and goes, values between -1 and 1, and (RINEX 2) satellite
// lists and records over several lines.
std::string syntheticObservations(bool rinex2) {
    const int types = 7;
    std::string text;
    auto headerLine = [&](std::string body, const std::string& name) {
        body.resize(60, ' ');
        text += body + name + "\n";
    };
    headerLine(rinex2 ? "     2.11           OBSERVATION DATA    M (MIXED)"
                      : "     3.04           OBSERVATION DATA    M",
               "RINEX VERSION / TYPE");
    if (rinex2) {
        headerLine("     7    C1    L1    D1    S1    C2    L2    P2", "# / TYPES OF OBSERV");
    } else {
        headerLine("G    7 C1C L1C D1C S1C C2W L2W C5X", "SYS / # / OBS TYPES");
        headerLine("R    2 C1C L1C", "SYS / # / OBS TYPES");
    }
    headerLine("", "END OF HEADER");
    for (int epoch = 0; epoch < 24; ++epoch) {
        std::vector<std::string> ids;
        for (int prn = 1; prn <= 14; ++prn) {
            if (prn == 3 && (epoch == 5 || epoch == 6)) continue;  // sets, rises again
            char id[4];
            std::snprintf(id, sizeof id, rinex2 ? "G%2d" : "G%02d", prn);
            ids.push_back(id);
        }
        if (!rinex2 && epoch % 3 != 1) ids.push_back("R07");
        char head[64];
        char clock[32] = "";
        if (epoch >= 4 && epoch < 12) {
            std::snprintf(clock, sizeof clock, rinex2 ? "%12.9f" : "%15.12f",
                          (epoch - 7) * 0.000012345);
        }
        if (rinex2) {
            std::snprintf(head, sizeof head, " 22  3 10  1 %2d %10.7f  0%3zu", epoch / 4,
                          (epoch % 4) * 15.0, ids.size());
            std::string line = head;
            for (size_t i = 0; i < ids.size(); ++i) {
                if (i > 0 && i % 12 == 0) {
                    if (i == 12) line += clock;
                    text += line + "\n";
                    line = std::string(32, ' ');
                }
                line += ids[i];
            }
            text += line + "\n";
        } else {
            std::snprintf(head, sizeof head, "> 2022 03 10 01 %02d %10.7f  0%3zu      ", epoch / 4,
                          (epoch % 4) * 15.0, ids.size());
            text += head + std::string(clock) + "\n";
        }
        for (const std::string& id : ids) {
            const int prn = std::stoi(id.substr(1));
            const int count = id[0] == 'R' ? 2 : types;
            std::string record = rinex2 ? "" : id;
            for (int j = 0; j < count; ++j) {
                if (rinex2 && j == 5) record += "\n";
                const bool missing =
                    (j == 2 && epoch >= 10 && epoch < 13) || (j == 6 && prn % 2 == 0);
                long long value =
                    20000000000LL + prn * 1000003LL * (j + 1) + epoch * epoch * 7919LL * (j + 1);
                if (j == 3) value = (epoch % 5) * 250 - 500;  // crosses zero: -0.500 .. 0.500
                if (j == 1 && prn == 5 && epoch >= 15) value += 400000000000LL;  // a jump
                if (missing) {  // a blank observable is blank with its flags, as written
                    record += std::string(16, ' ');
                    continue;
                }
                record += fixedField(value);
                record += j == 1      ? std::string(1, char('0' + epoch % 3)) + "7"
                          : epoch % 2 ? " 5"
                                      : "  ";
            }
            text += record + "\n";
        }
    }
    return text;
}

TEST(CompactRinex, RoundTripsArcsThatBreakAndRestart) {
    for (bool rinex2 : {true, false}) {
        SCOPED_TRACE(rinex2 ? "RINEX 2.11" : "RINEX 3.04");
        const std::string plain = syntheticObservations(rinex2);
        std::string error;
        const std::string compact = encode(plain, &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(compact.substr(0, 3), rinex2 ? "1.0" : "3.0");
        EXPECT_EQ(test::linesWithoutTrailingBlanks(test::decodeCompactRinex(compact)),
                  test::linesWithoutTrailingBlanks(plain));
        // The jump of G05's second observable (4e11 in thousandths) starts a new arc.
        EXPECT_NE(compact.find("3&4200"), std::string::npos);
        EXPECT_LT(compact.size(), plain.size() / 2);
    }
}

// A RINEX 2.11 satellite that loses signals and regains them. The archives' compressor
// ends a 1.0 record's flags with its last observable and resets the flags of every
// blank observable: the flags of blank observables, at the end of a record or inside
// it, are left out (no "&"), and come back in full when the observables do.
TEST(CompactRinex, FlagsOfBlankObservablesAreLeftOut) {
    // C1 C2 L1 L2 P2 P1 D1 D2; per epoch the observables present ('-' blank) and
    // what the satellite line's flag part must be.
    const struct {
        const char* present;
        const char* l2Flags;  // LLI and strength of the second band (L2, D2)
        const char* flagDifference;
    } kEpochs[] = {
        {"CCLLP-DD", "05", "    0705    0705"},
        {"C-L---D-", "05", ""},                  // L2 lost (inside), D2 (at the end)
        {"CCLLP-DD", "15", "      15      15"},  // back after a loss of lock
        {"CCLLP---", "15", ""},                  // Doppler lost: both left out
        {"CCLLP-DD", "05", "      0     0705"},  // back: D1, D2 in full
        {"C-------", "05", ""},                  // only C1 left
        {"CCLLP-DD", "05", "    0705    0705"},
        {"CCL-P-DD", "05", ""},          // L2 lost inside, D2's flags unchanged
        {"CCLLP-DD", "05", "      05"},  // L2 back: its flags in full
    };
    std::string plain;
    auto headerLine = [&](std::string body, const std::string& name) {
        body.resize(60, ' ');
        plain += body + name + "\n";
    };
    headerLine("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
    headerLine("     8    C1    C2    L1    L2    P2    P1    D1    D2", "# / TYPES OF OBSERV");
    headerLine("", "END OF HEADER");
    for (size_t e = 0; e < std::size(kEpochs); ++e) {
        char head[48];
        std::snprintf(head, sizeof head, " 22  3 10  1  0 %10.7f  0  1G05", double(e));
        plain += std::string(head) + "\n";
        std::string record;
        for (int j = 0; j < 8; ++j) {
            if (j == 5) record += "\n";
            if (kEpochs[e].present[j] == '-') {
                record += std::string(16, ' ');
                continue;
            }
            record +=
                fixedField(21000000000LL + j * 1000 + static_cast<long long>(e) * 777 * (j + 1));
            const bool second = j == 3 || j == 7;
            record += j == 2 || j == 6 ? "07" : second ? kEpochs[e].l2Flags : "  ";
        }
        plain += record + "\n";
    }
    std::string error;
    const std::string compact = encode(plain, &error);
    ASSERT_EQ(error, "");
    // Each epoch: epoch line, clock line, the satellite's line.
    const std::vector<std::string> lines = test::linesWithoutTrailingBlanks(compact);
    const size_t first = 5;  // two CRINEX lines and three header lines
    ASSERT_EQ(lines.size(), first + 3 * std::size(kEpochs));
    for (size_t e = 0; e < std::size(kEpochs); ++e) {
        SCOPED_TRACE(e);
        const std::string& line = lines[first + 3 * e + 2];
        size_t at = 0;
        for (int j = 0; j < 8 && at <= line.size(); ++j) {
            const size_t blank = line.find(' ', at);
            at = blank == std::string::npos ? line.size() + 1 : blank + 1;
        }
        EXPECT_EQ(at < line.size() ? line.substr(at) : "", kEpochs[e].flagDifference) << line;
    }
    test::CompactRinexDecoder decoder;
    EXPECT_EQ(test::linesWithoutTrailingBlanks(decoder.decode(compact)),
              test::linesWithoutTrailingBlanks(plain));
    EXPECT_EQ(decoder.trailingFlagChanges(), 0);
    EXPECT_EQ(decoder.blankFlagChanges(), 0);
}

TEST(CompactRinex, RefusesTextItCannotRestore) {
    const std::string good = syntheticObservations(false);
    struct Case {
        const char* name;
        std::string text;
    };
    std::string badValue = good;
    badValue.replace(badValue.find("G01") + 3, 14, "  1234567.8901");
    std::string extra = good;
    extra.insert(extra.find("\n", extra.find("G02")), "  123456.789");
    std::string event = good;
    event.replace(event.find("> 2022"), 33, "> 2022 03 10 01 00  0.0000000  4  1");
    const Case cases[] = {
        {"navigation file",
         "     3.04           N: GNSS NAV DATA    M                   RINEX VERSION / TYPE\n"},
        {"value with four decimals", badValue},
        {"event record", event},
        {"more values than observation types", extra},
        {"ends inside the header", good.substr(0, good.find("END OF HEADER"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        encode(c.text, &error);
        EXPECT_NE(error.find("cannot write Compact RINEX"), std::string::npos) << error;
    }
    // Through an output file: the file fails with the reason instead of closing cleanly.
    const auto path = test::processTempPath("obsforge_crx_refused_", ".crx");
    OutputCompression compact;
    compact.compactRinex = true;
    OutputFile file;
    ASSERT_TRUE(file.open(path.string(), compact));
    file.write(badValue);
    EXPECT_FALSE(file.close());
    EXPECT_NE(file.errorText().find("unreadable observation value"), std::string::npos)
        << file.errorText();
    std::filesystem::remove(path);
}

TEST(CompactRinex, NamesAndDateLine) {
    const struct {
        const char* plain;
        bool compact, gzip;
        const char* stored;
    } kNames[] = {
        {"ABCD0690.22O", true, false, "ABCD0690.22D"},
        {"abcd0690.22o", true, true, "abcd0690.22d.gz"},
        {"ABCD0690.22N", false, true, "ABCD0690.22N.gz"},
        {"X_R_20220690000_01D_30S_MO.rnx", true, true, "X_R_20220690000_01D_30S_MO.crx.gz"},
        {"X_R_20220690000_01D_GN.rnx", false, true, "X_R_20220690000_01D_GN.rnx.gz"},
        {"X_R_20220690000_01D_30S_MO.rnx", false, false, "X_R_20220690000_01D_30S_MO.rnx"},
    };
    for (const auto& row : kNames) {
        OutputCompression compression;
        compression.compactRinex = row.compact;
        compression.gzip = row.gzip;
        EXPECT_EQ(compressedFileName(row.plain, compression), row.stored);
    }
    EXPECT_EQ(crinexDateText(1765584360), "13-Dec-25 00:06");
}

// One gzip member, however many blocks: readers that stop after the first member
// (zlib with window bits 31, Python's zlib.decompress(data, 31)) get every byte and
// end exactly at the end of the file; gzip -d checks the CRC and the length.
TEST(GzipOutput, OneMemberRestoresEveryByte) {
    const auto dir = test::processTempPath("obsforge_gzip_");
    std::filesystem::create_directories(dir);
    std::string large;  // several blocks and a part of one, not a multiple of any piece
    for (int i = 0; large.size() < GzipSink::kBlockSize * 3 + 12345; ++i)
        large +=
            "line " + std::to_string(i * 7919 % 100003) + std::string(size_t(i % 50), 'x') + "\n";
    const std::string oneBlock = large.substr(0, GzipSink::kBlockSize);  // nothing after it
    std::string noise(GzipSink::kBlockSize * 2 + 999, '\0');  // blocks stored as they are
    std::mt19937 generator(17);
    for (char& byte : noise) byte = char(generator());
    for (const std::string& text :
         {std::string(), std::string("one short line\n"), oneBlock, large, noise}) {
        SCOPED_TRACE(text.size());
        const auto path = dir / "file.gz";
        OutputCompression gzip;
        gzip.gzip = true;
        OutputFile file;
        ASSERT_TRUE(file.open(path.string(), gzip));
        for (size_t at = 0; at < text.size(); at += 70001)
            file.write(std::string_view(text).substr(at, 70001));
        ASSERT_TRUE(file.close()) << file.errorText();
        EXPECT_EQ(test::gunzipFile(path), text);
        size_t rest = 1;
        EXPECT_EQ(test::inflateFirstMember(test::readFileBytes(path), &rest), text);
        EXPECT_EQ(rest, 0u);
    }
    std::filesystem::remove_all(dir);
}

// The compressed bytes depend on the text alone: a writer that waits for the worker
// at every block and one that leaves it idle, writing in other pieces, get the same.
TEST(GzipOutput, SameBytesWhateverTheTiming) {
    std::string text;
    for (int i = 0; text.size() < GzipSink::kBlockSize * 4 + 4321; ++i)
        text += "> 2022 03 10 00 " + std::to_string(i % 60) + " " +
                std::to_string(int64_t(i) * 104729 % 1000003) + "\n";
    const auto compressed = [&text](size_t piece, std::chrono::milliseconds pause) {
        GzipSink sink;
        std::string out;
        for (size_t at = 0; at < text.size(); at += piece) {
            out.append(sink.process(std::string_view(text).substr(at, piece)));
            std::this_thread::sleep_for(pause);
        }
        out.append(sink.finish());
        EXPECT_EQ(sink.error(), "");
        return out;
    };
    const std::string hurried = compressed(GzipSink::kBlockSize * 2, std::chrono::milliseconds(0));
    const std::string unhurried =
        compressed(GzipSink::kBlockSize / 4, std::chrono::milliseconds(50));
    EXPECT_TRUE(hurried == unhurried);
    EXPECT_TRUE(test::inflateFirstMember(hurried) == text);
}

}  // namespace
}  // namespace obsforge
