/*
 * Checks parseRecordOptions, which turns the record command's arguments into a RecordParse. Its
 * options field is set when the arguments are accepted; otherwise error holds the message. The
 * tests cover the defaults and the convert options that record shares, which sit under convert and
 * convert.settings. They also cover every accepted form of source and the options of the source
 * itself: allowed peers, silence timeout and reconnect delays. Finally they cover the site code
 * read from a site log, and a table of refused argument lists, each paired with a piece of its
 * expected message.
 */
#include "cli/record_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obsforge {
namespace {

// The path ends with a slash so a file name can be appended to it; given alone, it names the whole
// directory of site logs.
const std::string kSiteLogs = OBSFORGE_SOURCE_DIR "/tests/data/sitelog/";

TEST(RecordOptions, DefaultsAndConvertsOptionsCarryOver) {
    // Only the source, -o and --site are given, so every other field shows its default.
    RecordParse parse =
        parseRecordOptions({"tcp://127.0.0.1:5000", "-o", "/tmp", "--site", "abcd"});
    ASSERT_TRUE(parse.options) << parse.error;
    const RecordOptions& o = *parse.options;
    EXPECT_EQ(o.source, "tcp://127.0.0.1:5000");
    EXPECT_EQ(o.convert.outputDirectory, "/tmp");
    // A lowercase site code comes back in upper case.
    EXPECT_EQ(o.convert.settings.siteCode, "ABCD");
    EXPECT_EQ(o.convert.settings.periodSeconds, kPeriodHour);
    EXPECT_EQ(o.latencySeconds, 60u);
    EXPECT_FALSE(o.once || o.finish);
    EXPECT_TRUE(o.statusPath.empty());

    // Both spellings of a value are accepted: attached, as in -o/tmp, or after '=', as in
    // --site=ABCD. --finish takes no source, so source stays empty. --stream sets the data source
    // to '_S_', and --latency 0 is accepted.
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

    // Every source form is kept verbatim: a listener with or without an address, a serial line
    // with its baud rate, a file, and '-' for standard input.
    for (const char* source : {"tcp-listen://:5000", "tcp-listen://0.0.0.0:5000",
                               "serial:/dev/ttyUSB0:115200", "file:/var/log/rx.dat", "-"}) {
        parse = parseRecordOptions({source, "-o", "/tmp", "--site", "ABCD", "--once"});
        ASSERT_TRUE(parse.options) << source << ": " << parse.error;
        EXPECT_EQ(parse.options->source, source);
        EXPECT_TRUE(parse.options->once);
    }
}

TEST(RecordOptions, SourceOptionsSetTheSourcesLimitsAndPeers) {
    RecordParse parse =
        parseRecordOptions({"tcp://127.0.0.1:5000", "-o", "/tmp", "--site", "ABCD"});
    ASSERT_TRUE(parse.options) << parse.error;
    // The defaults for a client source are 30 s of silence, reconnect delays from 1 s to 60 s, and
    // no peer list.
    EXPECT_EQ(parse.options->sourceOptions.idleSeconds, 30);
    EXPECT_EQ(parse.options->sourceOptions.firstRetrySeconds, 1);
    EXPECT_EQ(parse.options->sourceOptions.lastRetrySeconds, 60);
    EXPECT_TRUE(parse.options->sourceOptions.allowedPeers.empty());

    // --allow may repeat, in either spelling, and each use adds one peer in order: [0] is the IPv4
    // address and [1] the IPv6 network with its /32 prefix. The timeout accepts fractions, and
    // '2,30' gives the first and the last delay.
    parse = parseRecordOptions({"tcp-listen://0.0.0.0:5000", "-o", "/tmp", "--site", "ABCD",
                                "--allow", "192.168.1.20", "--allow=2001:db8::/32",
                                "--silence-timeout", "90.5", "--reconnect-delay", "2,30"});
    ASSERT_TRUE(parse.options) << parse.error;
    const stream::SourceOptions& source = parse.options->sourceOptions;
    EXPECT_EQ(source.idleSeconds, 90.5);
    EXPECT_EQ(source.firstRetrySeconds, 2);
    EXPECT_EQ(source.lastRetrySeconds, 30);
    ASSERT_EQ(source.allowedPeers.size(), 2u);
    EXPECT_FALSE(source.allowedPeers[0].v6);
    EXPECT_EQ(source.allowedPeers[1].prefixLength, 32);

    // One delay: constant; reopening applies to files and serial lines too.
    parse = parseRecordOptions(
        {"serial:/dev/ttyUSB0", "-o", "/tmp", "--site", "ABCD", "--reconnect-delay", "5"});
    ASSERT_TRUE(parse.options) << parse.error;
    EXPECT_EQ(parse.options->sourceOptions.firstRetrySeconds, 5);
    EXPECT_EQ(parse.options->sourceOptions.lastRetrySeconds, 5);
}

// A site log file names the station; a directory of site logs needs the code to pick one.
TEST(RecordOptions, SiteCodeFromTheSiteLog) {
    // The site code comes from the site log when --site is absent: for abcd_20240115.log the code
    // read is ABCD.
    RecordParse parse =
        parseRecordOptions({"-", "-o", "/tmp", "--sitelog", kSiteLogs + "abcd_20240115.log"});
    ASSERT_TRUE(parse.options) << parse.error;
    EXPECT_EQ(parse.options->convert.settings.siteCode, "ABCD");
    parse = parseRecordOptions(
        {"-", "-o", "/tmp", "--site", "WXYZ", "--sitelog", kSiteLogs + "abcd_20240115.log"});
    ASSERT_TRUE(parse.options) << parse.error;
    EXPECT_EQ(parse.options->convert.settings.siteCode, "WXYZ") << "--site wins";
    // Given a whole directory, the parser cannot pick one log without a code, and its error names
    // --site.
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
        {{"-", "-o", "/tmp", "--site", "ABCD", "--allow", "10.0.0.1"}, "--allow means nothing"},
        {{"tcp://h:1", "-o", "/tmp", "--site", "ABCD", "--allow", "10.0.0.1"},
         "it names who may connect to tcp-listen://"},
        {{"tcp-listen://1", "-o", "/tmp", "--site", "ABCD", "--allow", "10.0.0.300"},
         "no IPv4 or IPv6 address"},
        {{"tcp-listen://1", "-o", "/tmp", "--site", "ABCD", "--allow", "10.0.0.1/40"},
         "from 0 to 32"},
        {{"file:x", "-o", "/tmp", "--site", "ABCD", "--silence-timeout", "60"},
         "--silence-timeout means nothing for 'file:x'"},
        {{"tcp://h:1", "-o", "/tmp", "--site", "ABCD", "--silence-timeout", "0"},
         "seconds from 1 to 86400"},
        {{"tcp://h:1", "-o", "/tmp", "--site", "ABCD", "--silence-timeout", "nan"},
         "seconds from 1 to 86400"},
        {{"tcp://h:1", "-o", "/tmp", "--site", "ABCD", "--reconnect-delay", "5,1"},
         "FIRST no longer than LAST"},
        {{"tcp://h:1", "-o", "/tmp", "--site", "ABCD", "--reconnect-delay", "1,"},
         "seconds from 0.1 to 86400"},
        {{"-", "-o", "/tmp", "--site", "ABCD", "--reconnect-delay", "1"},
         "standard input is never reopened"},
        {{"-o", "/tmp", "--site", "ABCD", "--finish", "--silence-timeout", "60"},
         "means nothing for --finish"},
    };
    // Each case's arguments are joined with spaces, so a failure shows the list that was accepted
    // or gave the wrong text.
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
