// Conversions of generated logs started from the dialog, on the real engine.
#include <gtest/gtest.h>

#ifdef OBSFORGE_HAVE_ENGINE

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app_test_support.h"
#include "engine/result_codes.h"
#include "tools/log_generator.h"
#ifdef OBSFORGE_HAVE_CHARTS
#include <QCheckBox>
#include <QImage>

#include "app/quality_window.h"
#endif

namespace obsforge {
namespace {

using namespace obsforge::testing;
using platform::BoxAnswer;

// Each wait for engine results gives up after 300000 ms, which is five minutes.
constexpr int kConversionWaitMs = 300000;

// The dialog runs on the real engine. The spy records every jobResultHandled signal in order, one
// per file and then one for the job, while boxes records message boxes. Members are built in
// declaration order (boxes, files, dialog, spy), so the dialog exists before the spy connects to
// it.
class EngineConversion : public ::testing::Test {
  protected:
    EngineConversion()
        : dialog(makeEngineRunner()), spy(&dialog, &CObsforgeDlg::jobResultHandled) {}

    // Only the seed and duration of the Scenario are set here; every other field keeps its
    // default. The generated bytes are written under files, and the path is returned.
    QString makeLog(const QString& name, double durationSeconds, uint64_t seed) {
        Scenario scenario;
        scenario.seed = seed;
        scenario.durationSeconds = durationSeconds;
        return files.write(name, generateLog(scenario).bytes);
    }
    // Takes the first signal argument of each recorded emission as an int, in arrival order.
    std::vector<int> results() const {
        std::vector<int> codes;
        for (const auto& args : spy) codes.push_back(args.at(0).toInt());
        return codes;
    }

    BoxRecorder boxes;
    SampleFiles files;
    CObsforgeDlg dialog;
    QSignalSpy spy;
};

// Two 120 s logs must each end with a code that endsOneFile accepts, followed by
// kResultJobComplete. The last box must say the output is complete.
TEST_F(EngineConversion, TwoLogsRunThroughTheListToCompleted) {
    addFiles(dialog, {makeLog("rova0010.dat", 120, 7), makeLog("rovb0010.dat", 120, 8)});
    dialog.show();
    // Boxes raised while adding files are dropped, so back() is the box from the run.
    boxes.clear();
    QTest::mouseClick(control<QPushButton>(dialog, 1028), Qt::LeftButton);
    // Three results are awaited: one per log and one for the whole job.
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 3; }, kConversionWaitMs));

    const std::vector<int> codes = results();
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_TRUE(endsOneFile(codes[0])) << codes[0];
    EXPECT_TRUE(endsOneFile(codes[1])) << codes[1];
    EXPECT_EQ(codes[2], kResultJobComplete);
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes().back().text, "Rinex output completed.");
    EXPECT_EQ(boxes.boxes().back().caption, "Information");
    // Finished files leave the list. Afterwards button 1028 is enabled again and 1029 disabled.
    EXPECT_TRUE(listEntries(dialog).isEmpty());
    EXPECT_TRUE(control<QPushButton>(dialog, 1028)->isEnabled());
    EXPECT_FALSE(control<QPushButton>(dialog, 1029)->isEnabled());

    // What the engine reported reached the window.
    EXPECT_EQ(control<QLineEdit>(dialog, 1032)->text(), "18");
    EXPECT_NE(control<QLabel>(dialog, 1037)->text(), "Type:");
    // With no output directory chosen, the settings hold the logs' folder with a trailing slash,
    // while edit 1003 stays empty.
    EXPECT_EQ(dialog.settings().outputDirectory, (files.dir() + "/").toStdString());
    EXPECT_EQ(control<QLineEdit>(dialog, 1003)->text(), "");  // none chosen: next to each log
    EXPECT_EQ(control<QLabel>(dialog, 1033)->text(), "Progress: 100 %");
    // Once the output stage writes files, the name shown is the RINEX 3.04 file's.
    const QStringList written = QDir(files.dir()).entryList({"*.rnx"}, QDir::Files);
    // Edit 1004 is compared only when .rnx files exist, so the check does not fail when the output
    // stage wrote none.
    if (!written.isEmpty()) {
        EXPECT_TRUE(written.contains(control<QLineEdit>(dialog, 1004)->text()))
            << control<QLineEdit>(dialog, 1004)->text().toStdString();
    }
}

// A site typed in the dialog names the short names as it names the long ones;
// two logs of one day in one list take successive session characters instead
// of one replacing the other's files, and a new list run starts the names afresh.
TEST_F(EngineConversion, TheSiteNamesTheShortNamesAndLogsOfOneDayKeepTheirFiles) {
    // The second log starts 600 s later on the same day. It therefore needs its own session
    // character rather than taking the first log's names.
    Scenario later;
    later.seed = 8;
    later.durationSeconds = 60;
    later.startTowSeconds += 600;
    const QStringList logs = {makeLog("rova0010.dat", 60, 7),
                              files.write("rovb0010.dat", generateLog(later).bytes)};
    control<QCheckBox>(dialog, 1031)->setChecked(true);  // v2.11
    dialog.show();
    // The typed site "talv" names every output: short names such as talv0690.22o and talv069a.22o,
    // and long names beginning TALV12USA_R_.
    QTest::keyClicks(control<QLineEdit>(dialog, 1042), "talv");
    // Both runs use the same two logs, and each must leave exactly two short files with the same
    // names. So the second run replaces the first run's files, and its session characters start
    // again at 0 instead of moving on.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        spy.clear();
        addFiles(dialog, logs);
        control<QPushButton>(dialog, 1028)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 3; }, kConversionWaitMs));
        EXPECT_EQ(results(),
                  (std::vector<int>{kResultConverted, kResultConverted, kResultJobComplete}));
        const QDir out(files.dir());
        EXPECT_EQ(out.entryList({"*.22o"}, QDir::Files),
                  (QStringList{"talv0690.22o", "talv069a.22o"}));
        const QStringList observations = out.entryList({"*_MO.rnx"}, QDir::Files);
        ASSERT_EQ(observations.size(), 2);
        // The long names differ only in start time: 0000 for the first log and 0010 for the one
        // 600 s, or ten minutes, later.
        EXPECT_TRUE(observations[0].startsWith("TALV12USA_R_20220690000_"))
            << observations[0].toStdString();
        EXPECT_TRUE(observations[1].startsWith("TALV12USA_R_20220690010_"))
            << observations[1].toStdString();
        // No output keeps the logs' own rov prefix once a site is typed.
        EXPECT_TRUE(out.entryList({"rov*.22?"}, QDir::Files).isEmpty());
    }
}

// Without a typed site each log names its own files, as on the command line,
// and with an output directory chosen they all go there, none next to the logs.
TEST_F(EngineConversion, EachLogNamesItsFilesInTheChosenDirectory) {
    const QStringList logs = {makeLog("rova0010.dat", 60, 7), makeLog("rovb0010.dat", 60, 8)};
    control<QCheckBox>(dialog, 1031)->setChecked(true);  // v2.11
    const QString chosen = files.dir() + "/out";
    // The hook answers the directory dialog with chosen instead of opening a window. It is reset
    // straight after so later code gets the normal dialog.
    platform::setDirectoryDialogHook(
        [&](const QString&) { return std::optional<QString>(chosen); });
    control<QPushButton>(dialog, 1001)->click();
    platform::setDirectoryDialogHook({});
    addFiles(dialog, logs);
    // Adding the logs fills the site edit from the first log's name, in capitals. The typed-site
    // naming of the previous test does not apply, so each log still names its own files.
    EXPECT_EQ(control<QLineEdit>(dialog, 1042)->text(), "ROVA");
    dialog.show();
    control<QPushButton>(dialog, 1028)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 3; }, kConversionWaitMs));
    EXPECT_EQ(results(),
              (std::vector<int>{kResultConverted, kResultConverted, kResultJobComplete}));
    const QDir out(chosen);
    // The short names come from each log's own name, and every file lands in the chosen folder.
    EXPECT_EQ(out.entryList({"*.22o"}, QDir::Files), (QStringList{"rova0690.22o", "rovb0690.22o"}));
    const QStringList observations = out.entryList({"*_MO.rnx"}, QDir::Files);
    ASSERT_EQ(observations.size(), 2);
    EXPECT_TRUE(observations[0].startsWith("ROVA12USA_R_")) << observations[0].toStdString();
    EXPECT_TRUE(observations[1].startsWith("ROVB12USA_R_")) << observations[1].toStdString();
    // Nothing is written next to the logs.
    EXPECT_TRUE(QDir(files.dir()).entryList({"*.22o", "*.rnx"}, QDir::Files).isEmpty());
}

// The dialog replaces what stands at its output names, as its users expect,
// but a symbolic link there is replaced itself: its target, outside the
// output folder, keeps its bytes.
TEST_F(EngineConversion, ReplacesFilesAndLinksAtOutputNamesButNeverALinksTarget) {
    const QString log = makeLog("link0010.dat", 60, 7);
    // Clears earlier signals and boxes, queues the one log and starts it. The result tells whether
    // the file's code and the job's code both arrived in time.
    auto convert = [&] {
        spy.clear();
        addFiles(dialog, {log});
        boxes.clear();
        control<QPushButton>(dialog, 1028)->click();
        return QTest::qWaitFor([&] { return spy.count() >= 2; }, kConversionWaitMs);
    };
    dialog.show();
    ASSERT_TRUE(convert());
    ASSERT_EQ(results().front(), kResultConverted);
    const QDir out(files.dir());
    // These are the names from the first run. The second run must neither add nor remove any of
    // them.
    const QStringList written = out.entryList({"link*", "LINK*"}, QDir::Files);
    const QString observation = out.entryList({"*_MO.rnx"}, QDir::Files).value(0);
    const QString navigation = out.entryList({"*_GN.rnx"}, QDir::Files).value(0);
    ASSERT_FALSE(observation.isEmpty());
    ASSERT_FALSE(navigation.isEmpty());

    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim.txt");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // The observation file is swapped for a symbolic link to victim, which sits outside the output
    // folder. The navigation file is cut down to "stale".
    ASSERT_TRUE(QFile::remove(out.filePath(observation)));
    ASSERT_TRUE(QFile::link(victim, out.filePath(observation)));
    {
        QFile stale(out.filePath(navigation));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("stale");
    }

    ASSERT_TRUE(convert());
    EXPECT_EQ(results().front(), kResultConverted);
    const QFileInfo replaced(out.filePath(observation));
    // The link itself must be replaced by a regular file of over 1000 bytes, while its target
    // still reads "keep".
    EXPECT_FALSE(replaced.isSymLink());
    EXPECT_GT(replaced.size(), 1000);
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep"));
    EXPECT_GT(QFileInfo(out.filePath(navigation)).size(), 1000);
    EXPECT_EQ(out.entryList({"link*", "LINK*"}, QDir::Files), written);
    // No hidden file matching .*.part may be left in the output folder.
    EXPECT_TRUE(out.entryList({".*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A one-hour log keeps the engine busy long enough to cancel. The second file, zzz.dat, must still
// be in the list after the cancel.
TEST_F(EngineConversion, CancelNoThenYesDuringALongConversion) {
    addFiles(dialog, {makeLog("long0010.dat", 3600, 9), files.nonEmpty("zzz.dat")});
    dialog.show();
    boxes.clear();
    control<QPushButton>(dialog, 1028)->click();
    auto* bar = control<QProgressBar>(dialog, 1030);
    // Waiting until the bar moves makes sure the engine is mid-conversion when cancel is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, kConversionWaitMs));

    // No: the engine is held while the question is open, then goes on.
    int barBefore = -1, barDuring = -2;
    // While the question is open, the handler reads the bar, waits 300 ms with events running, and
    // reads it again. Equal readings show the engine made no progress while the user was being
    // asked.
    boxes.onQuestion([&](const platform::BoxRequest&) {
        barBefore = bar->value();
        QTest::qWait(300);
        barDuring = bar->value();
    });
    // The first cancel is answered No and the second Yes.
    boxes.answerQuestions({BoxAnswer::No, BoxAnswer::Yes});
    control<QPushButton>(dialog, 1029)->click();
    EXPECT_EQ(barDuring, barBefore);
    EXPECT_TRUE(dialog.workerRunning());

    // Yes: the engine stops at its next poll.
    boxes.onQuestion({});
    // The handler is cleared, so the second question is only answered.
    control<QPushButton>(dialog, 1029)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 1; }, kConversionWaitMs));
    // A short wait lets anything queued after the cancel reach the spy, so exactly one code,
    // kResultCancelled, is expected.
    QTest::qWait(50);
    EXPECT_EQ(results(), std::vector<int>{kResultCancelled});
    EXPECT_EQ(boxes.texts().back(), "Rinex output canceled by user.");
    EXPECT_EQ(listEntries(dialog), QStringList{files.path("zzz.dat")});
}

// The header lines of a file, up to END OF HEADER, without the run date's.
QStringList headerOf(const QString& path) {
    // Lines are read as Latin-1 with the newline cut off. Header labels start at column 60, where
    // END OF HEADER ends the read without being kept. The PGM / RUN BY / DATE line is dropped
    // because it holds the date of the run, which differs between two runs.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QStringList lines;
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).chopped(1);
        if (line.mid(60).startsWith(QStringLiteral("END OF HEADER"))) break;
        if (!line.mid(60).startsWith(QStringLiteral("PGM / RUN BY / DATE"))) lines << line;
    }
    return lines;
}

// Converts one log in the dialog with a site log whose receiver serial differs from the log's. It
// then runs obsforge-cli convert with the same site log into its own folder; both must write the
// same .rnx names and the same headers line for line.
TEST_F(EngineConversion, ASiteLogGivesTheCommandLinesHeadersAndItsNotesShow) {
    // Another receiver serial than the log's, and the antenna changed at 00:01Z.
    const std::string siteLog =
        "     TEST00DEU Site Information Form (site log v2.0)\n"
        "1.   Site Identification of the GNSS Monument\n"
        "     Nine Character ID        : TEST00DEU\n"
        "     IERS DOMES Number        : 10001M001\n"
        "2.   Site Location Information\n"
        "       X coordinate (m)       : 4027881.628\n"
        "       Y coordinate (m)       : 306998.763\n"
        "       Z coordinate (m)       : 4919499.013\n"
        "3.   GNSS Receiver Information\n"
        "3.1  Receiver Type            : OFSIM GNSS\n"
        "     Serial Number            : SN0099\n"
        "     Date Installed           : 2020-01-01\n"
        "4.   GNSS Antenna Information\n"
        "4.1  Antenna Type             : TALAT100        NONE\n"
        "     Serial Number            : 77\n"
        "     Marker->ARP Up Ecc. (m)  : 1.5\n"
        "     Date Installed           : 2020-01-01\n"
        "     Date Removed             : 2022-03-10T00:01Z\n"
        "4.2  Antenna Type             : TALCR200.00     TALV\n"
        "     Serial Number            : 88\n"
        "     Date Installed           : 2022-03-10T00:01Z\n";
    const QString siteLogPath = files.write(QStringLiteral("test00deu_20220301.log"),
                                            std::vector<uint8_t>(siteLog.begin(), siteLog.end()));
    const QString log = makeLog(QStringLiteral("test0690.dat"), 180, 7);
    auto* siteLogEdit = dialog.findChild<QLineEdit*>(QStringLiteral("siteLog"));
    ASSERT_NE(siteLogEdit, nullptr);
    siteLogEdit->setText(siteLogPath);
    addFiles(dialog, {log});
    dialog.show();
    QTest::mouseClick(control<QPushButton>(dialog, 1028), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 2; }, kConversionWaitMs));
    ASSERT_EQ(results().front(), kResultConverted);
    auto* notes = dialog.findChild<QPlainTextEdit*>(QStringLiteral("notes"));
    ASSERT_NE(notes, nullptr);
    // The serial mismatch must show in the notes, prefixed with the log's name.
    EXPECT_TRUE(notes->toPlainText().contains(QStringLiteral("test0690.dat: Receiver mismatch")))
        << notes->toPlainText().toStdString();

    // The command line, with the same site log, writes the same headers.
    QTemporaryDir cliDir;
    // The command-line program is found under OBSFORGE_BINARY_DIR. --quiet and -o send its files
    // to cliDir.
    QProcess cli;
    cli.start(QStringLiteral(OBSFORGE_BINARY_DIR "/cli/obsforge-cli"),
              {QStringLiteral("convert"), QStringLiteral("--quiet"), QStringLiteral("--sitelog"),
               siteLogPath, QStringLiteral("-o"), cliDir.path(), log});
    ASSERT_TRUE(cli.waitForFinished(kConversionWaitMs));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const QStringList written = QDir(files.dir()).entryList({"*.rnx"}, QDir::Files, QDir::Name);
    EXPECT_EQ(written, QDir(cliDir.path()).entryList({"*.rnx"}, QDir::Files, QDir::Name));
    // One observation file is named after the site log's nine-character ID and starts at 00:01,
    // the time the site log gives for the antenna change.
    EXPECT_TRUE(written.contains(QStringLiteral("TEST00DEU_R_20220690001_15M_01S_MO.rnx")))
        << written.join(' ').toStdString();
    for (const QString& name : written) {
        EXPECT_EQ(headerOf(files.path(name)), headerOf(cliDir.path() + "/" + name))
            << name.toStdString();
    }
}

#ifdef OBSFORGE_HAVE_CHARTS
// With the qualityCheck option on, converting one log opens the quality window titled with the
// log's name. Its figure is 1600 by 1100, and saving it writes a PNG of the same size.
TEST_F(EngineConversion, QualityCheckShowsTheFigureOfTheConvertedFileAndSavesIt) {
    auto* option = dialog.findChild<QCheckBox*>(QStringLiteral("qualityCheck"));
    ASSERT_NE(option, nullptr);
    option->setChecked(true);
    addFiles(dialog, {makeLog("qcck0010.dat", 180, 11)});
    dialog.show();
    QTest::mouseClick(control<QPushButton>(dialog, 1028), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 2; }, kConversionWaitMs));
    ASSERT_TRUE(endsOneFile(results().front()));
    QualityWindow* window = dialog.qualityWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quality check - qcck0010.dat"));
    EXPECT_EQ(window->figure().size(), QSize(1600, 1100));
    const QString saved = files.path(QStringLiteral("figure.png"));
    ASSERT_TRUE(window->saveFigure(saved));
    EXPECT_EQ(QImage(saved).size(), QSize(1600, 1100));
}
#endif

}  // namespace
}  // namespace obsforge

#endif  // OBSFORGE_HAVE_ENGINE
