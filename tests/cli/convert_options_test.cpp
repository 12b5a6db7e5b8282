/*
 * Tests for `parseConvertOptions` and `copySettings`. One test checks the settings a run gets with
 * only an input log. A table-driven test passes each accepted spelling and value and checks the
 * field it must reach. A second table pairs bad values with the exact error text. The last two
 * tests cover options missing their value, a run without any log, and a copy that must carry every
 * parsed option along with the per-file fields set after parsing. Every parse goes through
 * `ConvertParse`: on success `options` is set, and on failure it is empty and `error` holds the
 * whole message.
 */
#include "cli/convert_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace obsforge {
namespace {

// Appends one input log after the case's own arguments, so that each case passes the "needs at
// least one log" rule and tests only its own option. Because it comes last, it lands after any
// "--" in the case.
std::vector<std::string> withLog(std::vector<std::string> args) {
    args.push_back("a.dat");
    return args;
}

// Given only a log, every setting must keep its default. Among them, RINEX 3 is written but RINEX
// 2 is not, no compression is used, the interval is left to the data (not given, 0 s), and one job
// runs.
TEST(ConvertOptions, DefaultsAreTheDialogs) {
    ConvertParse parse = parseConvertOptions({"a.dat"});
    ASSERT_TRUE(parse.options) << parse.error;
    const ConvertOptions& o = *parse.options;
    const ConversionSettings& s = o.settings;
    EXPECT_TRUE(s.writeRinex3);
    EXPECT_FALSE(s.writeRinex2);
    EXPECT_TRUE(s.outputDoppler);
    EXPECT_TRUE(s.outputSnr);
    EXPECT_FALSE(s.fortranD);
    EXPECT_TRUE(s.outputFreq2L);
    EXPECT_FALSE(s.outputGalileoE1B);
    EXPECT_TRUE(s.searchLeapSecond);
    EXPECT_FALSE(s.ephemerisOnly);
    // A single check covers both compression flags, since neither may be on by default.
    EXPECT_FALSE(s.compactRinex || s.gzip);
    EXPECT_FALSE(s.intervalGiven);
    EXPECT_EQ(s.intervalSeconds, 0u);
    EXPECT_EQ(s.siteCode, "XXXX");
    EXPECT_EQ(s.monumentNumber, "1");
    EXPECT_EQ(s.receiverNumber, "2");
    EXPECT_EQ(s.countryCode, "USA");
    EXPECT_EQ(s.dataSource, "_R_");
    EXPECT_TRUE(s.useDefaultAntenna);
    EXPECT_FALSE(s.useMarkerPosition);
    EXPECT_FALSE(s.startTimeGiven);
    EXPECT_FALSE(s.endTimeGiven);
    EXPECT_EQ(s.leapSeconds, 0);
    EXPECT_EQ(s.antennaHeight, 0);
    EXPECT_EQ(s.referenceWeek, 0);
    EXPECT_EQ(o.jobs, 1);
    EXPECT_FALSE(o.quiet);
    EXPECT_FALSE(o.json);
    EXPECT_TRUE(o.outputDirectory.empty());
    EXPECT_EQ(o.inputs, std::vector<std::string>{"a.dat"});
}

// One accepted command line (before `withLog` adds the log) and the check that its parsed options
// must pass.
struct Accepted {
    std::vector<std::string> args;
    std::function<void(const ConvertOptions&)> expect;
};

TEST(ConvertOptions, EveryOptionReachesItsSetting) {
    // Options apply left to right, so a later `--rinex3` or `--doppler` undoes an earlier `--no-`
    // form. The short form `-o` takes its value either attached ("-oout/") or as the next
    // argument, and the long form takes it after "=" or as the next argument.
    const std::vector<Accepted> cases = {
        {{"-o", "out"}, [](auto& o) { EXPECT_EQ(o.outputDirectory, "out"); }},
        {{"-oout/"}, [](auto& o) { EXPECT_EQ(o.outputDirectory, "out/"); }},
        {{"--output-dir", "x y"}, [](auto& o) { EXPECT_EQ(o.outputDirectory, "x y"); }},
        {{"--output-dir=d"}, [](auto& o) { EXPECT_EQ(o.outputDirectory, "d"); }},
        {{"--rinex2"},
         [](auto& o) { EXPECT_TRUE(o.settings.writeRinex2 && o.settings.writeRinex3); }},
        {{"--rinex2", "--no-rinex3"},
         [](auto& o) { EXPECT_TRUE(o.settings.writeRinex2 && !o.settings.writeRinex3); }},
        {{"--no-rinex3", "--rinex3", "--no-rinex2"},
         [](auto& o) { EXPECT_TRUE(o.settings.writeRinex3); }},
        {{"--interval", "auto"},
         [](auto& o) {
             // "auto" gives the same result as leaving `--interval` out: not given, and 0 seconds.
             EXPECT_TRUE(!o.settings.intervalGiven && o.settings.intervalSeconds == 0);
         }},
        {{"--interval", "30"},
         [](auto& o) {
             // A numeric interval sets both the flag and the seconds. Only 1, 2, 5, 10, 15 and 30
             // are accepted, as the refused cases show.
             EXPECT_TRUE(o.settings.intervalGiven && o.settings.intervalSeconds == 30);
         }},
        {{"--interval=1"}, [](auto& o) { EXPECT_EQ(o.settings.intervalSeconds, 1u); }},
        {{"--period", "15m"}, [](auto& o) { EXPECT_EQ(o.settings.periodSeconds, 900u); }},
        {{"--period=1h"}, [](auto& o) { EXPECT_EQ(o.settings.periodSeconds, 3600u); }},
        {{"--period", "1d"},
         [](auto& o) { EXPECT_TRUE(o.settings.periodSeconds == 86400u && !o.join); }},
        // A joined recording is cut into days unless a period is given.
        {{"--join"}, [](auto& o) { EXPECT_TRUE(o.join && o.settings.periodSeconds == 86400u); }},
        {{"--period", "1h", "--join"},
         [](auto& o) { EXPECT_TRUE(o.join && o.settings.periodSeconds == 3600u); }},
        {{"--start", "2100:345600"},
         [](auto& o) {
             EXPECT_TRUE(o.settings.startTimeGiven);
             // WEEK:TOW is stored as the value `packGpsTime` gives for that week and time of week,
             // so the test compares against the same packing rather than against a raw number.
             EXPECT_DOUBLE_EQ(o.settings.startTime, packGpsTime(2100, 345600));
         }},
        // The end of a week and the calendar time of that instant are one time.
        {{"--end", "1929:604800"},
         [](auto& o) {
             EXPECT_TRUE(o.settings.endTimeGiven);
             // A time of week of 604800, the last second of week 1929, is taken as the start of
             // week 1930. This is why 604800 is the upper bound of the TOW range while 0 is
             // refused.
             EXPECT_DOUBLE_EQ(o.settings.endTime, packGpsTime(1930, 0));
         }},
        {{"--end", "2017-01-01T00:00:00"},
         [](auto& o) { EXPECT_DOUBLE_EQ(o.settings.endTime, packGpsTime(1930, 0)); }},
        // 2022-03-10 00:00:00 GPS is week 2200, Thursday = 345600 s.
        {{"--start", "2022-03-10T00:00:00", "--end", "2022-03-10T00:04:59"},
         [](auto& o) {
             EXPECT_DOUBLE_EQ(o.settings.startTime, packGpsTime(2200, 345600));
             // 00:04:59 adds 4 × 60 + 59 = 299 s to the day's start, so 345600 + 299 = 345899 in
             // week 2200.
             EXPECT_DOUBLE_EQ(o.settings.endTime, packGpsTime(2200, 345899));
         }},
        {{"--leap-seconds", "18"}, [](auto& o) { EXPECT_EQ(o.settings.leapSeconds, 18); }},
        {{"--leap-seconds", "255"}, [](auto& o) { EXPECT_EQ(o.settings.leapSeconds, 255); }},
        {{"--leap-seconds", "0"}, [](auto& o) { EXPECT_EQ(o.settings.leapSeconds, 0); }},
        {{"--no-leap-search"}, [](auto& o) { EXPECT_FALSE(o.settings.searchLeapSecond); }},
        {{"--no-doppler"}, [](auto& o) { EXPECT_FALSE(o.settings.outputDoppler); }},
        {{"--no-doppler", "--doppler"}, [](auto& o) { EXPECT_TRUE(o.settings.outputDoppler); }},
        {{"--no-snr"}, [](auto& o) { EXPECT_FALSE(o.settings.outputSnr); }},
        {{"--no-snr", "--snr"}, [](auto& o) { EXPECT_TRUE(o.settings.outputSnr); }},
        {{"--fortran-d"}, [](auto& o) { EXPECT_TRUE(o.settings.fortranD); }},
        {{"--no-l2c"}, [](auto& o) { EXPECT_FALSE(o.settings.outputFreq2L); }},
        {{"--galileo-e1b"}, [](auto& o) { EXPECT_TRUE(o.settings.outputGalileoE1B); }},
        {{"--ephemeris-only"}, [](auto& o) { EXPECT_TRUE(o.settings.ephemerisOnly); }},
        {{"--crx"}, [](auto& o) { EXPECT_TRUE(o.settings.compactRinex && !o.settings.gzip); }},
        {{"--gzip"}, [](auto& o) { EXPECT_TRUE(o.settings.gzip && !o.settings.compactRinex); }},
        {{"--antenna", "TRM57971.00     NONE"},
         [](auto& o) {
             // Spaces inside the antenna type are kept as given. Naming a type also switches off
             // the default antenna.
             EXPECT_EQ(o.settings.antennaType, "TRM57971.00     NONE");
             EXPECT_FALSE(o.settings.useDefaultAntenna);
         }},
        {{"--antenna-height", "1.5"},
         [](auto& o) { EXPECT_DOUBLE_EQ(o.settings.antennaHeight, 1.5); }},
        {{"--antenna-height", "999.999"},
         [](auto& o) { EXPECT_DOUBLE_EQ(o.settings.antennaHeight, 999.999); }},
        // Kept to the tenth of a millimetre the header field holds, no finer.
        {{"--antenna-height", "1.23456"},
         [](auto& o) { EXPECT_DOUBLE_EQ(o.settings.antennaHeight, 1.2346); }},
        {{"--antenna-height", "0.00004"},
         [](auto& o) { EXPECT_DOUBLE_EQ(o.settings.antennaHeight, 0); }},
        {{"--marker-name", std::string(60, 'M')},
         [](auto& o) { EXPECT_EQ(o.settings.markerName, std::string(60, 'M')); }},
        {{"--marker-position", "47.5,-8.25,480"},
         [](auto& o) {
             EXPECT_TRUE(o.settings.useMarkerPosition);
             // Decimal degrees are stored as a DDMMSS number. For example, 47.5° is 47° 30' 00",
             // which gives 473000.
             EXPECT_DOUBLE_EQ(o.settings.markerLatitude, 473000);
             // -8.25° is -(8° 15' 00"), which gives -81500. The sign applies to the whole packed
             // value.
             EXPECT_DOUBLE_EQ(o.settings.markerLongitude, -81500);
             EXPECT_DOUBLE_EQ(o.settings.markerHeight, 480);
         }},
        // The sign belongs to the whole angle, also with zero degrees.
        {{"--marker-position", "-0:30:00,-180:0:0,-12.5"},
         [](auto& o) {
             // -0:30:00 has zero degrees, so the minus sign is carried only by the string, and it
             // must still reach the result: -3000.
             EXPECT_DOUBLE_EQ(o.settings.markerLatitude, -3000);
             // -180:0:0 is at the longitude limit and is accepted, giving -1800000.
             EXPECT_DOUBLE_EQ(o.settings.markerLongitude, -1800000);
             EXPECT_DOUBLE_EQ(o.settings.markerHeight, -12.5);
         }},
        {{"--marker-position", "47:22:36.84,8:32:30.12,480"},
         [](auto& o) {
             // Fractional seconds stay in the packed value: 47:22:36.84 gives 472236.84, within
             // floating-point error.
             EXPECT_NEAR(o.settings.markerLatitude, 472236.84, 1e-6);
             EXPECT_NEAR(o.settings.markerLongitude, 83230.12, 1e-6);
         }},
        {{"--marker-position", "90:0:0,8.5417,99999.999"},
         [](auto& o) { EXPECT_NEAR(o.settings.markerLongitude, 83230.12, 1e-6); }},
        {{"--site", "abc1"}, [](auto& o) { EXPECT_EQ(o.settings.siteCode, "ABC1"); }},
        {{"--monument", "0"}, [](auto& o) { EXPECT_EQ(o.settings.monumentNumber, "0"); }},
        {{"--receiver", "9"}, [](auto& o) { EXPECT_EQ(o.settings.receiverNumber, "9"); }},
        {{"--country", "che"}, [](auto& o) { EXPECT_EQ(o.settings.countryCode, "CHE"); }},
        {{"--stream"}, [](auto& o) { EXPECT_EQ(o.settings.dataSource, "_S_"); }},
        {{"--reference-week", "2215"}, [](auto& o) { EXPECT_EQ(o.settings.referenceWeek, 2215); }},
        {{"--jobs", "64"}, [](auto& o) { EXPECT_EQ(o.jobs, 64); }},
        {{"--sitelog", OBSFORGE_SOURCE_DIR "/tests/data/sitelog", "--sitelog-strict"},
         [](auto& o) {
             // The site-log path must exist for the parse to succeed, because missing paths are
             // refused. This is why the test names a real test-data directory.
             EXPECT_EQ(o.settings.siteLogPath, OBSFORGE_SOURCE_DIR "/tests/data/sitelog");
             EXPECT_TRUE(o.settings.siteLogStrict);
         }},
        // The header options a site log gives way to know they were given.
        {{"--antenna-height", "0", "--monument", "1", "--receiver", "2", "--country", "usa"},
         [](auto& o) {
             // Each of these flags is set by passing the option at all, even when the value equals
             // the default (0 m, "1", "2", "USA"), so a given value can be told apart from a
             // default one.
             EXPECT_TRUE(o.settings.antennaHeightGiven && o.settings.monumentGiven &&
                         o.settings.receiverNumberGiven && o.settings.countryGiven);
         }},
        {{"--qc"},
         [](auto& o) {
             EXPECT_TRUE(o.qualityCheck);
             // `--qc` alone gives a 10° elevation mask.
             EXPECT_EQ(o.elevationMaskDeg, 10.0);
         }},
        {{"--mask", "7.5"}, [](auto& o) { EXPECT_EQ(o.elevationMaskDeg, 7.5); }},
        {{"--mask=0"}, [](auto& o) { EXPECT_EQ(o.elevationMaskDeg, 0.0); }},
        {{"--quiet", "--json"}, [](auto& o) { EXPECT_TRUE(o.quiet && o.json); }},
        {{"b.dat", "--", "-odd.dat"},
         [](auto& o) {
             // After "--", every argument is an input even if it starts with "-". The log appended
             // by `withLog` follows the "--", so it is also taken as an input, in order.
             EXPECT_EQ(o.inputs, (std::vector<std::string>{"b.dat", "-odd.dat", "a.dat"}));
         }},
        {{"--help"}, [](auto& o) { EXPECT_TRUE(o.help); }},
        {{"-h"}, [](auto& o) { EXPECT_TRUE(o.help); }},
        {{"--version"}, [](auto& o) { EXPECT_TRUE(o.version); }},
    };
    // SCOPED_TRACE prints the arguments of any failing case. An ASSERT failure here leaves the
    // whole test, so later cases do not run once one case is refused.
    for (const Accepted& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ConvertParse parse = parseConvertOptions(withLog(c.args));
        ASSERT_TRUE(parse.options) << parse.error;
        c.expect(*parse.options);
    }
}

// A command line that must be refused, with the exact text of the resulting error.
struct Refused {
    std::vector<std::string> args;
    std::string message;  // the whole message
};

TEST(ConvertOptions, EveryBadValueGetsAMessageNamingTheOption) {
    // Errors about a value quote the value as given, including empty, multi-byte or tab-containing
    // strings. Errors about a combination of options name the options instead.
    const std::vector<Refused> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--mask", "91"},
         "option --mask: expects an elevation mask in degrees from 0 to 90, not '91'"},
        {{"--mask", "ten"},
         "option --mask: expects an elevation mask in degrees from 0 to 90, not 'ten'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--rinex2=yes"}, "option --rinex2 takes no value"},
        {{"--no-rinex2", "--no-rinex3"},
         "--no-rinex2 and --no-rinex3 leave nothing to write; choose at least one version"},
        {{"--output-dir="}, "option --output-dir: expects a directory"},
        {{"--interval", "3"},
         "option --interval: expects auto, 1, 2, 5, 10, 15 or 30 (seconds), not '3'"},
        {{"--interval", "0"},
         "option --interval: expects auto, 1, 2, 5, 10, 15 or 30 (seconds), not '0'"},
        {{"--period", "1H"},
         "option --period: expects 15m, 1h or 1d (files per 15 minutes, hour or day), not '1H'"},
        {{"--period", "30m"},
         "option --period: expects 15m, 1h or 1d (files per 15 minutes, hour or day), not '30m'"},
        {{"--join=yes"}, "option --join takes no value"},
        {{"--start", "2100"},
         "option --start: expects a GPS week and time of week WEEK:TOW or a GPS time "
         "YYYY-MM-DDTHH:MM:SS, not '2100'"},
        {{"--start", "2100:1.5"},
         "option --start: expects a GPS week and time of week WEEK:TOW or a GPS time "
         "YYYY-MM-DDTHH:MM:SS, not '2100:1.5'"},
        {{"--start", "0:100"},
         "option --start: the GPS week must be a whole number from 1 to 9999, not '0'"},
        {{"--start", "10000:100"},
         "option --start: the GPS week must be a whole number from 1 to 9999, not '10000'"},
        {{"--start", "2100:200", "--end", "2100:100"},
         "--start is after --end; the time window holds no epoch"},
        {{"--end", "2100:700000"},
         "option --end: the time of week must be whole seconds from 1 to 604800, not '700000'"},
        {{"--end", "2100:0"},
         "option --end: the time of week must be whole seconds from 1 to 604800, not '0'"},
        {{"--end", "2100:-5"},
         "option --end: the time of week must be whole seconds from 1 to 604800, not '-5'"},
        {{"--end", "2022-02-30T00:00:00"},
         "option --end: '2022-02-30T00:00:00' is not a valid GPS time from 1980-01-06T00:00:00 on"},
        {{"--end", "2022-03-10T24:00:00"},
         "option --end: '2022-03-10T24:00:00' is not a valid GPS time from 1980-01-06T00:00:00 on"},
        {{"--end", "2022-03-10T00:00"},
         "option --end: expects a GPS week and time of week WEEK:TOW or a GPS time "
         "YYYY-MM-DDTHH:MM:SS, not '2022-03-10T00:00'"},
        {{"--leap-seconds", "256"},
         "option --leap-seconds: expects the leap seconds GPS minus UTC as a whole number from 1 "
         "to 255, "
         "not '256'"},
        {{"--leap-seconds", "-1"},
         "option --leap-seconds: expects the leap seconds GPS minus UTC as a whole number from 1 "
         "to 255, "
         "not '-1'"},
        {{"--leap-seconds", "18s"},
         "option --leap-seconds: expects the leap seconds GPS minus UTC as a whole number from 1 "
         "to 255, "
         "not '18s'"},
        {{"--antenna", std::string(21, 'A')},
         "option --antenna: expects an IGS antenna type of 1 to 20 characters, not '" +
             std::string(21, 'A') + "'"},
        {{"--antenna", ""},
         "option --antenna: expects an IGS antenna type of 1 to 20 characters, not ''"},
        {{"--antenna-height", "1000"},
         "option --antenna-height: Please enter an antenna height value between 0 and 999.999."},
        {{"--antenna-height", "-0.1"},
         "option --antenna-height: Please enter an antenna height value between 0 and 999.999."},
        {{"--antenna-height", "1,5"},
         "option --antenna-height: expects metres such as 1.5, not '1,5'"},
        {{"--marker-name", std::string(61, 'M')},
         "option --marker-name: Marker name length cannot be greater than 60."},
        {{"--marker-name", "Z\xc3\xbcrich"},
         "option --marker-name: expects printable ASCII characters (a RINEX header holds no "
         "others), not 'Z\xc3\xbcrich'"},
        {{"--marker-name", "A\tB"},
         "option --marker-name: expects printable ASCII characters (a RINEX header holds no "
         "others), not 'A\tB'"},
        {{"--marker-position", "47,8"},
         "option --marker-position: expects LAT,LON,HEIGHT, not '47,8'"},
        {{"--marker-position", "90.5,8,0"},
         "option --marker-position: Please enter a marker position latitude value between -90 and "
         "+90."},
        {{"--marker-position", "47,-181,0"},
         "option --marker-position: Please enter a marker position longitude value between -180 "
         "and +180."},
        {{"--marker-position", "-91:0:0,8,0"},
         "option --marker-position: Please enter a marker position latitude degrees value between "
         "-90 and "
         "+90."},
        {{"--marker-position", "47:60:0,8,0"},
         "option --marker-position: Please enter a marker position latitude minutes value between "
         "0 and 60."},
        {{"--marker-position", "47:0:60,8,0"},
         "option --marker-position: Please enter a marker position latitude seconds value between "
         "0 and 60."},
        {{"--marker-position", "47,8:-1:0,0"},
         "option --marker-position: Please enter a marker position longitude minutes value between "
         "0 and 60."},
        {{"--marker-position", "47:30,8,0"},
         "option --marker-position: the latitude must be decimal degrees or DEG:MIN:SEC, not "
         "'47:30'"},
        {{"--marker-position", "N47,8,0"},
         "option --marker-position: the latitude must be decimal degrees or DEG:MIN:SEC, not "
         "'N47'"},
        {{"--marker-position", "47,8,100000"},
         "option --marker-position: Please enter a marker position height value between -99999.999 "
         "and "
         "+99999.999."},
        {{"--marker-position", "47,8,high"},
         "option --marker-position: the height must be metres above the ellipsoid, not 'high'"},
        {{"--site", "ABC"},
         "option --site: expects a four-character site code of letters and digits, not 'ABC'"},
        {{"--site", "AB_1"},
         "option --site: expects a four-character site code of letters and digits, not 'AB_1'"},
        {{"--monument", "10"}, "option --monument: expects one digit 0 to 9, not '10'"},
        {{"--receiver", "x"}, "option --receiver: expects one digit 0 to 9, not 'x'"},
        {{"--country", "US"},
         "option --country: expects a three-letter ISO country code such as USA, not 'US'"},
        {{"--country", "U5A"},
         "option --country: expects a three-letter ISO country code such as USA, not 'U5A'"},
        {{"--reference-week", "1023"},
         "option --reference-week: expects a full GPS week number (1024 or more), not '1023'"},
        {{"--sitelog", "/nonexistent/abcd_20240101.log"},
         "option --sitelog: no such site log or directory: '/nonexistent/abcd_20240101.log'"},
        {{"--sitelog", "/dev/null"},
         "option --sitelog: '/dev/null' is neither a site log file nor a directory"},
        {{"--sitelog-strict"},
         "--sitelog-strict checks against a site log; add --sitelog FILE|DIR"},
        {{"--jobs", "0"},
         "option --jobs: expects a number of files to convert at once from 1 to 64, not '0'"},
        {{"--jobs", "65"},
         "option --jobs: expects a number of files to convert at once from 1 to 64, not '65'"},
    };
    // Each case must produce no options and exactly the expected message, compared in full rather
    // than by prefix.
    for (const Refused& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ConvertParse parse = parseConvertOptions(withLog(c.args));
        EXPECT_FALSE(parse.options);
        EXPECT_EQ(parse.error, c.message);
    }
}

// Each option that takes a value is placed last so that no value follows it. The error names the
// long option, which is why `-o` is reported as `--output-dir`.
TEST(ConvertOptions, MissingValuesAndLogs) {
    for (const char* option :
         {"-o", "--interval", "--start", "--end", "--leap-seconds", "--antenna", "--antenna-height",
          "--marker-name", "--marker-position", "--site", "--monument", "--receiver", "--country",
          "--reference-week", "--jobs", "--period", "--sitelog"}) {
        ConvertParse parse = parseConvertOptions({"a.dat", option});
        EXPECT_FALSE(parse.options);
        // Maps the short option to the long name used in the error message.
        const std::string name = std::string(option) == "-o" ? "--output-dir" : option;
        EXPECT_EQ(parse.error, "option " + name + " needs a value");
    }
    // Options alone, without any log or directory, are refused.
    ConvertParse none = parseConvertOptions({"--rinex2"});
    EXPECT_FALSE(none.options);
    EXPECT_EQ(none.error, "convert needs at least one log file or directory");
    // Help needs no log.
    EXPECT_TRUE(parseConvertOptions({"--help"}).options);
}

// Parses almost every option at non-default values, then sets the per-file fields that are only
// filled in after parsing. `copySettings` must carry all of them.
TEST(ConvertOptions, CopyKeepsEveryOption) {
    ConvertParse parse = parseConvertOptions({"--rinex2",
                                              "--no-rinex3",
                                              "--interval",
                                              "5",
                                              "--start",
                                              "2100:1",
                                              "--end",
                                              "2100:2",
                                              "--leap-seconds",
                                              "17",
                                              "--no-leap-search",
                                              "--no-doppler",
                                              "--no-snr",
                                              "--fortran-d",
                                              "--no-l2c",
                                              "--galileo-e1b",
                                              "--ephemeris-only",
                                              "--crx",
                                              "--gzip",
                                              "--antenna",
                                              "ANT",
                                              "--antenna-height",
                                              "2",
                                              "--marker-name",
                                              "M",
                                              "--marker-position",
                                              "1,2,3",
                                              "--site",
                                              "SITE",
                                              "--monument",
                                              "7",
                                              "--receiver",
                                              "8",
                                              "--country",
                                              "DEU",
                                              "--stream",
                                              "--reference-week",
                                              "2300",
                                              "--period",
                                              "15m",
                                              "--sitelog",
                                              OBSFORGE_SOURCE_DIR "/tests/data/sitelog",
                                              "--sitelog-strict",
                                              "a.dat"});
    ASSERT_TRUE(parse.options) << parse.error;
    ConversionSettings& base = parse.options->settings;
    // These fields are not set by any option, so they are assigned by hand to check that the copy
    // carries them too.
    base.inputDirectory = "in/";
    base.inputFileName = "a.dat";
    base.outputDirectory = "out/";
    base.runIndex = 4;
    const ConversionSettings c = copySettings(base);
    EXPECT_TRUE(c.writeRinex2 && !c.writeRinex3 && c.intervalGiven && c.intervalSeconds == 5);
    EXPECT_TRUE(c.startTimeGiven && c.endTimeGiven && c.startTime == base.startTime &&
                c.endTime == base.endTime);
    EXPECT_TRUE(c.leapSeconds == 17 && !c.searchLeapSecond && !c.outputDoppler && !c.outputSnr &&
                c.fortranD);
    EXPECT_TRUE(!c.outputFreq2L && c.outputGalileoE1B && c.ephemerisOnly && !c.useDefaultAntenna);
    EXPECT_TRUE(c.antennaType == "ANT" && c.antennaHeight == 2 && c.markerName == "M" &&
                c.useMarkerPosition);
    // "1,2,3" as decimal degrees packs to 10000 and 20000 (1° 00' 00"), with a height of 3 m.
    EXPECT_TRUE(c.markerLatitude == 10000 && c.markerLongitude == 20000 && c.markerHeight == 3);
    EXPECT_TRUE(c.siteCode == "SITE" && c.monumentNumber == "7" && c.receiverNumber == "8");
    EXPECT_TRUE(c.countryCode == "DEU" && c.dataSource == "_S_" && c.referenceWeek == 2300);
    EXPECT_TRUE(c.inputDirectory == "in/" && c.inputFileName == "a.dat" &&
                c.outputDirectory == "out/");
    EXPECT_EQ(c.runIndex, 4);
    EXPECT_EQ(c.periodSeconds, 900u);
    // Given together, `--crx` and `--gzip` each set their own flag. Neither clears the other.
    EXPECT_TRUE(c.compactRinex && c.gzip);
    EXPECT_EQ(c.siteLogPath, OBSFORGE_SOURCE_DIR "/tests/data/sitelog");
    EXPECT_TRUE(c.siteLogStrict && c.antennaHeightGiven && c.monumentGiven &&
                c.receiverNumberGiven && c.countryGiven);
    // The copy is expected to have no `inputFile`.
    EXPECT_FALSE(c.inputFile);
}

}  // namespace
}  // namespace obsforge
