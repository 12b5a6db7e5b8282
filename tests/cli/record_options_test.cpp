#include "cli/record_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obsforge {
namespace {

const std::string kSiteLogs = OBSFORGE_SOURCE_DIR "/tests/data/sitelog/";

TEST(RecordOptions, DefaultsAndConvertsOptionsCarryOver) {
    RecordParse parse =
        parseRecordOptions({"tcp://127.0.0.1:5000", "-o", "/tmp", "--site", "abcd"});
    ASSERT_TRUE(parse.options) << parse.error;
    const RecordOptions& o = *parse.options;
    EXPECT_EQ(o.source, "tcp://127.0.0.1:5000");
    EXPECT_EQ(o.convert.outputDirectory, "/tmp");
    EXPECT_EQ(o.convert.settings.siteCode, "ABCD");
    EXPECT_EQ(o.convert.settings.periodSeconds, kPeriodHour);
    EXPECT_EQ(o.latencySeconds, 60u);
    EXPECT_FALSE(o.once || o.finish);
    EXPECT_TRUE(o.statusPath.empty());

    parse = parseRecordOptions({"--finish", "-o/tmp", "--site=ABCD", "--period", "15m", "--crx",
                                "--gzip", "--rinex2", "--latency", "0", "--status", "s.json",
                                "--json", "--interval", "30", "--overwrite", "--stream"});
    ASSERT_TRUE(parse.options) << parse.error;
    const RecordOptions& f = *parse.options;
    EXPECT_TRUE(f.finish);
    EXPECT_TRUE(f.source.empty());
    EXPECT_EQ(f.convert.settings.periodSeconds, kPeriod15Minutes);
    EXPECT_TRUE(f.convert.settings.compactRinex && f.convert.settings.gzip);
    EXPECT_TRUE(f.convert.settings.writeRinex2 && f.convert.settings.overwrite);
    EXPECT_EQ(f.convert.settings.dataSource, "_S_");
    EXPECT_EQ(f.convert.settings.intervalSeconds, 30u);
    EXPECT_EQ(f.latencySeconds, 0u);
    EXPECT_EQ(f.statusPath, "s.json");
    EXPECT_TRUE(f.convert.json);

    for (const char* source : {"tcp-listen://:5000", "tcp-listen://0.0.0.0:5000",
                               "serial:/dev/ttyUSB0:115200", "file:/var/log/rx.dat", "-"}) {
        parse = parseRecordOptions({source, "-o", "/tmp", "--site", "ABCD", "--once"});
        ASSERT_TRUE(parse.options) << source << ": " << parse.error;
        EXPECT_EQ(parse.options->source, source);
        EXPECT_TRUE(parse.options->once);
    }
}

// A site log file names the station; a directory of site logs needs the code to pick one.
TEST(RecordOptions, SiteCodeFromTheSiteLog) {
    RecordParse parse =
        parseRecordOptions({"-", "-o", "/tmp", "--sitelog", kSiteLogs + "abcd_20240115.log"});
    ASSERT_TRUE(parse.options) << parse.error;
    EXPECT_EQ(parse.options->convert.settings.siteCode, "ABCD");
    parse = parseRecordOptions(
        {"-", "-o", "/tmp", "--site", "WXYZ", "--sitelog", kSiteLogs + "abcd_20240115.log"});
    ASSERT_TRUE(parse.options) << parse.error;
    EXPECT_EQ(parse.options->convert.settings.siteCode, "WXYZ") << "--site wins";
    parse = parseRecordOptions({"-", "-o", "/tmp", "--sitelog", kSiteLogs});
    EXPECT_FALSE(parse.options);
    EXPECT_NE(parse.error.find("--site"), std::string::npos) << parse.error;
}

TEST(RecordOptions, BadArgumentsAreRefusedWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;  // a part of the error
    };
    const std::vector<Case> cases = {
        {{"-", "-o", "/tmp"}, "--site"},
        {{"-", "--site", "ABCD"}, "-o DIR"},
        {{"-o", "/tmp", "--site", "ABCD"}, "needs a source"},
        {{"a.dat", "-o", "/tmp", "--site", "ABCD"}, "names no source"},
        {{"tcp://", "-o", "/tmp", "--site", "ABCD"}, "names no source"},
        {{"-", "file:x", "-o", "/tmp", "--site", "ABCD"}, "one source"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--finish"}, "takes no source"},
        {{"-o", "/tmp", "--site", "ABCD", "--finish", "--once"}, "exclude each other"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--join"}, "--join means nothing"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--jobs", "2"}, "--jobs means nothing"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--start", "2300:1"}, "--start means nothing"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--quiet"}, "--quiet means nothing"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--latency", "-1"}, "whole seconds"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--latency", "1.5"}, "whole seconds"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--latency", "86401"}, "whole seconds"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--latency"}, "needs a value"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--once=yes"}, "takes no value"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--period", "2h"}, "15m, 1h or 1d"},
        {{"-", "-o", "/tmp", "--site", "ABC"}, "four-character"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--status", ""}, "expects a file"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--mask", "5"}, "add --qc"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--no-rinex3"}, "nothing to write"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--sitelog-strict"}, "add --sitelog"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--bogus"}, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        const RecordParse parse = parseRecordOptions(c.args);
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_FALSE(parse.options) << line;
        EXPECT_NE(parse.error.find(c.message), std::string::npos) << line << "-> " << parse.error;
    }
    // Help needs nothing else.
    const RecordParse help = parseRecordOptions({"--help"});
    ASSERT_TRUE(help.options);
    EXPECT_TRUE(help.options->convert.help);
}

}  // namespace
}  // namespace obsforge
