// The input checks of Start: text readings, every message of the first and
// second checks, and how the settings are filled.
#include "app/input_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <limits>

#include "app_test_support.h"

namespace obsforge {
namespace {

using namespace obsforge::testing;

// Both readers skip leading spaces, take an optional single sign and then digits, and ignore what
// follows; text with no number reads 0, as "abc" and "+-3" do. readInteger32 stops at the point
// and clamps to the int32 range, so "12.75" gives 12 and "1e3" gives 1. readDecimal takes
// fractions and exponents, so "1e3" gives 1000.
TEST(TextReadings, ReadLikeTheCLibraryWithAPoint) {
    struct Case {
        const char* text;
        int32_t integer;
        double decimal;
    } cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"  42", 42, 42},
        {"-17x", -17, -17},
        {"+5", 5, 5},
        {"12.75", 12, 12.75},
        {"-0", 0, -0.0},
        {"1e3", 1, 1000},
        {"99999999999", std::numeric_limits<int32_t>::max(), 99999999999.0},
        {"-99999999999", std::numeric_limits<int32_t>::min(), -99999999999.0},
        {"+-3", 0, 0},
        {" .5", 0, 0.5},
    };
    // The integer and decimal readings of each text are checked side by side.
    for (const auto& c : cases) {
        EXPECT_EQ(readInteger32(c.text), c.integer) << c.text;
        EXPECT_DOUBLE_EQ(readDecimal(c.text), c.decimal) << c.text;
    }
}

// packAngle takes each part's absolute value, packs degrees times 10000 plus minutes times 100
// plus seconds, and applies the sign of the degrees text. For example, "-0", "30", "0" gives -(0 +
// 3000 + 0) = -3000, and "-122", "-5", "-1.5" gives -(1220000 + 500 + 1.5) = -1220501.5.
TEST(TextReadings, AnglePacksWithTheSignOfTheDegreesText) {
    struct Case {
        const char* degrees;
        const char* minutes;
        const char* seconds;
        double packed;
    } cases[] = {
        {"-0", "30", "0", -3000},          // the southern half degree stays south
        {" -0", "30", "0.000000", -3000},  // after the checks' rewrite
        {"0", "30", "0", 3000},
        {"47", "22", "36.84", 472236.84},
        {"-122", "-5", "-1.5", -1220501.5},  // each part taken as an absolute value
        {"-180", "0", "0", -1800000},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(packAngle(c.degrees, c.minutes, c.seconds), c.packed) << c.degrees;
}

// An empty string means the text is accepted; any other result is the message to show. A reading
// of 0 counts as not valid, which is also what text without a number reads as. Values below zero
// and values beyond the int32 range get their own messages. The 604800 limit applies only when tow
// is true, so "604801" is refused as a time of week, while "700000" is accepted as a week.
TEST(TextReadings, WeekAndTimeOfWeekMessages) {
    struct Case {
        const char* text;
        bool tow;
        const char* message;
    } cases[] = {
        {"", false, "Value not specified, enter a value >= 0 to use this feature"},
        {"0", false, "Value is not a valid number, enter a value >= 0 to use this feature"},
        {"abc", true, "Value is not a valid number, enter a value >= 0 to use this feature"},
        {"-5", false, "Value is negative, enter a value >= 0 to use this feature"},
        {"-99999999999", false,
         "Value is negative and out of range, enter a value >= 0 to use this feature"},
        {"99999999999", false,
         "Value is positive and out of range, enter a value >= 0 to use this feature"},
        {"604801", true,
         "Value is not a valid TOW , enter a value >= 0 and <= 604800 to use this feature"},
        {"604800", true, ""},
        {"700000", false, ""},  // only a time of week has the upper limit
        {"2100", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(weekOrTowProblem(c.text, c.tow, nullptr), c.message) << c.text;
}

// The dialog's checks, driven through its edits.
class StartChecks : public ::testing::Test {
  protected:
    // The dialog is owned by under; the fixture only keeps a pointer to it. log is a sample file
    // in a folder that files holds.
    void SetUp() override {
        dialog = under.dialog.get();
        log = files.nonEmpty("site0010.dat");
    }
    void setText(int id, const QString& text) { control<QLineEdit>(*dialog, id)->setText(text); }
    QString textOf(int id) { return control<QLineEdit>(*dialog, id)->text(); }
    // Clicks only when the state differs, so the dialog's own click handling runs as it would for
    // a user. A box already in the wanted state is left alone.
    void check(int id, bool on) {
        auto* box = control<QCheckBox>(*dialog, id);
        if (box->isChecked() != on) box->click();
    }
    // Turns 1039 on and fills 1010 to 1016 in the order the messages name them: latitude degrees,
    // minutes and seconds, then the same for longitude, then height.
    void setMarker(const QString& latD, const QString& latM, const QString& latS,
                   const QString& lonD, const QString& lonM, const QString& lonS,
                   const QString& height) {
        check(1039, true);
        setText(1010, latD);
        setText(1011, latM);
        setText(1012, latS);
        setText(1013, lonD);
        setText(1014, lonM);
        setText(1015, lonS);
        setText(1016, height);
    }
    // Runs the second checks on the sample log as Start would.
    bool fill() {
        // The path is set on every call because the cases change log.
        setText(1002, log);
        return dialog->checkFileAndFillSettings();
    }

    BoxRecorder boxes;
    DialogUnderTest under;
    CObsforgeDlg* dialog = nullptr;
    SampleFiles files;
    QString log;
};

// Each row puts one value into an otherwise good position. An accepted value is rewritten: seconds
// with six decimals, height with four, and positive degrees with a leading space, so "7" becomes "
// 7". A refused value gives one "Marker Position" box and empties its edit. 60 is refused for
// minutes and seconds, while -90 and -180 are accepted.
TEST_F(StartChecks, MarkerPositionFieldsAreCheckedAndRewritten) {
    struct Case {
        int id;
        const char* text;
        const char* message;  // empty: accepted
        const char* rewritten;
    } cases[] = {
        {1012, "59.999", "", "59.999000"},
        {1012, "60", "Please enter a marker position latitude seconds value between 0 and 60.", ""},
        {1012, "60.5", "Please enter a marker position latitude seconds value between 0 and 60.",
         ""},
        {1012, "-1", "Please enter a marker position latitude seconds value between 0 and 60.", ""},
        {1011, "59", "", "59"},
        {1011, "60", "Please enter a marker position latitude minutes value between 0 and 60.", ""},
        {1011, "61", "Please enter a marker position latitude minutes value between 0 and 60.", ""},
        {1010, "-90", "", "-90"},
        {1010, "7", "", " 7"},
        {1010, "-0", "", "-0"},
        {1010, "91", "Please enter a marker position latitude degrees value between -90 and +90.",
         ""},
        {1015, "0", "", "0.000000"},
        {1015, "61", "Please enter a marker position longitude seconds value between 0 and 60.",
         ""},
        {1014, "75", "Please enter a marker position longitude minautes value between 0 and 60.",
         ""},
        {1013, "-180", "", "-180"},
        {1013, "-181",
         "Please enter a marker position longitude degrees value between -180 and +180.", ""},
        {1016, "-99999.999", "", "-99999.9990"},
        {1016, "123.45", "", "123.4500"},
        {1016, "100000",
         "Please enter a marker position height value between -9999.999 and +99999.999.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " '" << c.text << "'");
        // All seven fields are reset each time, since a refusal in the previous row emptied one of
        // them.
        setMarker("10", "20", "30", "40", "50", "5", "100");
        setText(c.id, QString::fromLatin1(c.text));
        boxes.clear();
        const bool accepted = *c.message == '\0';
        EXPECT_EQ(dialog->checkPositionAndTimes(), accepted);
        if (accepted) {
            EXPECT_TRUE(boxes.boxes().empty());
            EXPECT_EQ(textOf(c.id), QString::fromLatin1(c.rewritten));
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(boxes.boxes()[0].caption, "Marker Position");
            EXPECT_TRUE(textOf(c.id).isEmpty());
        }
    }
}

// With every field out of range, all seven are checked and each gives its own box. With 1039 off,
// the same good position is accepted and all seven edits are emptied.
TEST_F(StartChecks, EveryBadMarkerFieldIsReportedAndUnusedFieldsAreEmptied) {
    setMarker("95", "70", "70", "200", "70", "70", "1e6");
    EXPECT_FALSE(dialog->checkPositionAndTimes());
    EXPECT_EQ(boxes.boxes().size(), 7u);  // each field is checked after an earlier failure

    setMarker("10", "20", "30", "40", "50", "5", "100");
    check(1039, false);
    EXPECT_TRUE(dialog->checkPositionAndTimes());
    for (int id : {1010, 1011, 1012, 1013, 1014, 1015, 1016})
        EXPECT_TRUE(textOf(id).isEmpty()) << id;
}

// A refused week or time of week does not fail checkPositionAndTimes. Each problem gives a box
// captioned with its field, and then the window box is unchecked, both edits are emptied and the
// week edit is disabled. Going by the captions, 1040 pairs with 1020 and 1021 for the start, and
// 1043 with 1022 and 1023 for the end. The second row shows that week and time are each checked
// even after one fails.
TEST_F(StartChecks, RefusedTimeWindowIsSwitchedOffWithoutFailingTheCheck) {
    struct Case {
        int box, week, tow;
        const char* weekText;
        const char* towText;
        std::vector<std::pair<QString, QString>> expected;  // caption, message
    } cases[] = {
        {1043,
         1022,
         1023,
         "2100",
         "700000",
         {{"End TOW",
           "Value is not a valid TOW , enter a value >= 0 and <= 604800 to use this feature"}}},
        {1040,
         1020,
         1021,
         "",
         "0",
         {{"Start Week", "Value not specified, enter a value >= 0 to use this feature"},
          {"Start TOW", "Value is not a valid number, enter a value >= 0 to use this feature"}}},
        {1040,
         1020,
         1021,
         "-3",
         "345600",
         {{"Start Week", "Value is negative, enter a value >= 0 to use this feature"}}},
        {1043, 1022, 1023, "2100", "604800", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.towText);
        check(c.box, true);
        setText(c.week, QString::fromLatin1(c.weekText));
        setText(c.tow, QString::fromLatin1(c.towText));
        boxes.clear();
        EXPECT_TRUE(dialog->checkPositionAndTimes());
        std::vector<std::pair<QString, QString>> seen;
        for (const auto& b : boxes.boxes()) seen.emplace_back(b.caption, b.text);
        EXPECT_EQ(seen, c.expected);
        const bool refused = !c.expected.empty();
        EXPECT_EQ(control<QCheckBox>(*dialog, c.box)->isChecked(), !refused);
        if (refused) {
            EXPECT_TRUE(textOf(c.week).isEmpty());
            EXPECT_TRUE(textOf(c.tow).isEmpty());
            EXPECT_FALSE(control<QLineEdit>(*dialog, c.week)->isEnabled());
        }
        // Turning the box off again lets the next row start from the unchecked state.
        check(c.box, false);
    }
}

// Accepted heights are rewritten with three decimals in six characters, so "1.2344" becomes "
// 1.234" and "0" becomes " 0.000". An empty edit is accepted and stays empty. A negative value or
// 1000 is refused with one "Antenna Height" box and an emptied edit.
TEST_F(StartChecks, AntennaHeight) {
    struct Case {
        const char* text;
        bool accepted;
        const char* rewritten;
    } cases[] = {
        {"1.2344", true, " 1.234"}, {"999.999", true, "999.999"},
        {"0", true, " 0.000"},      {"", true, ""},
        {"-0.5", false, ""},        {"1000", false, ""},
    };
    for (const auto& c : cases) {
        setText(1027, QString::fromLatin1(c.text));
        boxes.clear();
        EXPECT_EQ(dialog->checkPositionAndTimes(), c.accepted) << c.text;
        EXPECT_EQ(textOf(1027), QString::fromLatin1(c.rewritten)) << c.text;
        if (!c.accepted) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text,
                      "Please enter an antenna height value between 0 and 999.999.");
            EXPECT_EQ(boxes.boxes()[0].caption, "Antenna Height");
        }
    }
    // Four decimals are rewritten with three, so the second check's length limit passes.
    setText(1027, "12.3456");
    // "12.3456" is rewritten as "12.346", which the second checks then accept, so the settings
    // hold 12.346.
    EXPECT_TRUE(dialog->checkPositionAndTimes());
    EXPECT_TRUE(fill());
    EXPECT_DOUBLE_EQ(dialog->settings().antennaHeight, 12.346);
}

// Each case breaks one thing, starting from a good state: the sample log, marker "XXXX", height
// "0.000" and 1035 on. It then expects exactly one box, captioned with the application name and
// carrying the case's icon. The "Cannot get input file status." case uses the None icon.
TEST_F(StartChecks, SecondChecksRefuseWithTheirMessages) {
    const QString appName = platform::applicationName();
    const QString empty = files.write("empty.dat", {});
    const QString missing = files.path("missing.dat");
    struct Case {
        std::function<void()> arrange;
        QString message;
        platform::BoxIcon icon;
    } cases[] = {
        {[&] { setText(1002, ""); }, "Please fill in input file name.", platform::BoxIcon::Warning},
        {[&] { log = missing; }, "Cannot get input file status.", platform::BoxIcon::None},
        {[&] { log = empty; }, "Input file size is 0", platform::BoxIcon::Error},
        {[&] { log = files.dir(); }, "Cannot open file \"" + files.dir() + "\"!",
         platform::BoxIcon::Error},
        {[&] { setText(1005, QString(61, 'M')); }, "Marker name length cannot be greater than 60.",
         platform::BoxIcon::Error},
        {[&] { setText(1027, "12.34567"); }, "Antenna height can't be greater than 999.999000.",
         platform::BoxIcon::Error},
        {[&] {
             // With both 1031 and 1035 off, no RINEX version is chosen.
             check(1031, false);
             check(1035, false);
         },
         "Please select either V211 or V3 or both, and try again", platform::BoxIcon::Error},
    };
    const QString good = log;
    for (auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        log = good;
        setText(1005, "XXXX");
        setText(1027, "0.000");
        check(1035, true);
        c.arrange();
        boxes.clear();
        // The empty-name case calls the check directly, because fill() would set 1002 back to the
        // log's path.
        if (c.message == "Please fill in input file name.")
            EXPECT_FALSE(dialog->checkFileAndFillSettings());
        else
            EXPECT_FALSE(fill());
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, c.message);
        EXPECT_EQ(boxes.boxes()[0].caption, appName);
        EXPECT_EQ(boxes.boxes()[0].icon, c.icon);
        // A refused file is not left open.
        EXPECT_FALSE(dialog->settings().inputFile);
    }
}

// The copied log sits under twelve long folder names, giving a path of over 300 characters, and
// the settings must still hold it whole.
TEST_F(StartChecks, SettingsAreFilledFromTheControls) {
    // A deep folder: the path is taken whole, not cut at a fixed length.
    QString deep = files.dir();
    for (int i = 0; i < 12; ++i) deep += "/folder_with_a_rather_long_name_" + QString::number(i);
    ASSERT_TRUE(QDir().mkpath(deep));
    QFile::copy(log, deep + "/site0010.dat");
    log = deep + "/site0010.dat";
    ASSERT_GT(log.size(), 300);

    setMarker("-0", "30", "0", "-122", "15", "30.5", "45.25");
    check(1040, true);
    setText(1020, "12345");  // five digits: the whole week, not its first four
    setText(1021, "604800");
    check(1043, true);
    setText(1022, "12346");
    setText(1023, "1000000");  // refused by the first checks
    setText(1005, QString(60, 'N'));
    control<QComboBox>(*dialog, 1049)->setCurrentIndex(4);  // "10"
    control<QComboBox>(*dialog, 1060)->setCurrentText("CHE");
    control<QComboBox>(*dialog, 1053)->setCurrentText("BLOCK IIR-M");
    check(1031, true);
    check(1017, true);
    check(1081, true);
    control<QComboBox>(*dialog, 1083)->setCurrentText("hour");

    // The first checks run before the second ones, in the order Start uses. The first checks
    // refuse "1000000" for the end time.
    ASSERT_TRUE(dialog->checkPositionAndTimes());
    ASSERT_TRUE(fill());
    const ConversionSettings& s = dialog->settings();
    // With no output directory chosen, the output goes to the input folder, with a trailing slash,
    // and edit 1003 is filled with it.
    const std::string dir = deep.toStdString() + "/";
    EXPECT_EQ(s.inputDirectory, dir);
    EXPECT_EQ(s.outputDirectory, dir);
    EXPECT_EQ(s.inputFileName, "site0010.dat");
    EXPECT_EQ(control<QLineEdit>(*dialog, 1003)->text(), deep + "/");
    ASSERT_NE(s.inputFile, nullptr);
    EXPECT_TRUE(s.inputFile->isOpen());
    EXPECT_EQ(s.progressWindow != nullptr, true);

    EXPECT_TRUE(s.useMarkerPosition);
    // The sign of the "-0" text keeps the latitude south: -(0 + 3000 + 0) = -3000. The longitude
    // is -(1220000 + 1500 + 30.5) = -1221530.5.
    EXPECT_DOUBLE_EQ(s.markerLatitude, -3000);  // -0 degrees 30 minutes is south
    EXPECT_DOUBLE_EQ(s.markerLongitude, -1221530.5);
    EXPECT_DOUBLE_EQ(s.markerHeight, 45.25);
    EXPECT_TRUE(s.startTimeGiven);
    EXPECT_DOUBLE_EQ(s.startTime, packGpsTime(12345, 604800));
    // The refused end time switched 1043 off, so no end time is given and it stays 0.
    EXPECT_FALSE(s.endTimeGiven);
    EXPECT_EQ(s.endTime, 0);
    EXPECT_EQ(s.markerName, std::string(60, 'N'));
    EXPECT_TRUE(s.intervalGiven);
    EXPECT_EQ(s.intervalSeconds, 10u);
    EXPECT_EQ(s.countryCode, "CHE");
    EXPECT_EQ(s.antennaType, "BLOCK IIR-M");
    EXPECT_FALSE(s.useDefaultAntenna);
    EXPECT_EQ(s.dataSource, "_S_");
    EXPECT_TRUE(s.writeRinex2);
    EXPECT_TRUE(s.writeRinex3);
    EXPECT_TRUE(s.outputDoppler);
    EXPECT_TRUE(s.outputSnr);
    EXPECT_TRUE(s.outputFreq2L);
    EXPECT_TRUE(s.searchLeapSecond);
    EXPECT_FALSE(s.outputGalileoE1B);
    EXPECT_TRUE(s.compactRinex);
    EXPECT_FALSE(s.gzip);
    // The "hour" choice in 1083 becomes 3600 seconds.
    EXPECT_EQ(s.periodSeconds, 3600u);
}

// With no antenna chosen (index -1), the default antenna is used, the type stays empty and the
// combo moves to index 0. Interval index 0 leaves the interval not given, at 0 s.
TEST_F(StartChecks, NoAntennaChosenUsesTheDefaultAndAutoIntervalIsNotGiven) {
    control<QComboBox>(*dialog, 1053)->setCurrentIndex(-1);
    control<QComboBox>(*dialog, 1049)->setCurrentIndex(0);
    ASSERT_TRUE(fill());
    EXPECT_TRUE(dialog->settings().useDefaultAntenna);
    EXPECT_TRUE(dialog->settings().antennaType.empty());
    EXPECT_EQ(control<QComboBox>(*dialog, 1053)->currentIndex(), 0);
    EXPECT_FALSE(dialog->settings().intervalGiven);
    EXPECT_EQ(dialog->settings().intervalSeconds, 0u);
    // The archive choices stay off unless chosen.
    EXPECT_FALSE(dialog->settings().compactRinex || dialog->settings().gzip);
    EXPECT_EQ(dialog->settings().periodSeconds, 0u);
}

}  // namespace
}  // namespace obsforge
