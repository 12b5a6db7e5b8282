// The site that names a list's files and the directory they go to: shown,
// chosen by the user, and what reaches each file's conversion.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "app_test_support.h"
#include "engine/result_codes.h"

namespace obsforge {
namespace {

using namespace obsforge::testing;

constexpr int kWaitMs = 20000;

// A site log whose four-character ID (TEST) is no part of the logs' names.
const std::string kSiteLog =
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
    "     Date Installed           : 2020-01-01\n";

class SiteAndOutput : public ::testing::Test {
  protected:
    SiteAndOutput() : spy(&dialog, &CObsforgeDlg::jobResultHandled) {}
    ~SiteAndOutput() override { platform::setDirectoryDialogHook({}); }

    QLineEdit* site() { return control<QLineEdit>(dialog, 1042); }
    QLineEdit* output() { return control<QLineEdit>(dialog, 1003); }
    QLineEdit* siteLog() { return dialog.findChild<QLineEdit*>(QStringLiteral("siteLog")); }
    void setSiteLog(const QString& path) {
        siteLog()->setText(path);
        Q_EMIT siteLog()->editingFinished();
    }
    // Start on the list; the settings each file's job saw.
    std::vector<SettingsSnapshot> runList() {
        spy.clear();
        const size_t before = under.runner->runs().size();
        control<QPushButton>(dialog, 1028)->click();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !spy.isEmpty() && spy.back().at(0).toInt() == kResultJobComplete; },
            kWaitMs));
        const std::vector<SettingsSnapshot> all = under.runner->runs();
        return {all.begin() + std::ptrdiff_t(before), all.end()};
    }

    BoxRecorder boxes;
    DialogUnderTest under{returning(kResultConverted)};
    CObsforgeDlg& dialog = *under.dialog;
    SampleFiles files;
    QSignalSpy spy;
};

TEST_F(SiteAndOutput, TheSiteShownIsTheSiteLogsElseTheLogNames) {
    EXPECT_TRUE(site()->isVisibleTo(&dialog));
    EXPECT_TRUE(site()->isEnabled());
    EXPECT_EQ(site()->text(), "");  // no log yet
    const QString siteLogPath = files.write(QStringLiteral("test00deu_20220301.log"),
                                            std::vector<uint8_t>(kSiteLog.begin(), kSiteLog.end()));
    struct Case {
        QStringList logs;  // added before the look; the list keeps them sorted
        QString siteLog;
        QString shown;  // the site of the list's first log
    } cases[] = {
        {{files.nonEmpty("my log.dat")}, "", "MYLO"},
        {{}, siteLogPath, "TEST"},                 // a site log file names every log
        {{}, files.dir(), "MYLO"},                 // a directory without the site's log
        {{files.nonEmpty("a1.dat")}, "", "A100"},  // sorted first, padded with 0
        {{files.nonEmpty("-.dat")}, "", ""},       // no letter or digit: the user must name it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        if (!c.logs.isEmpty()) addFiles(dialog, c.logs);
        setSiteLog(c.siteLog);
        EXPECT_EQ(site()->text(), c.shown);
    }
    // Deleting the first entry shows the next one's site.
    setSiteLog("");
    auto* list = control<QListWidget>(dialog, 1057);
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);  // "-.dat"
    control<QPushButton>(dialog, 1058)->click();
    EXPECT_EQ(site()->text(), "A100");
}

// Without a typed site the engine settles each log's own (the automatic site
// reaches it as "XXXX"); a typed site names every log; emptied, the logs take
// their own again; a site of fewer than four characters refuses the files.
TEST_F(SiteAndOutput, ATypedSiteNamesEveryLogOfTheList) {
    const QStringList logs{files.nonEmpty("rova0010.dat"), files.nonEmpty("rovb0010.dat")};
    addFiles(dialog, logs);
    std::vector<SettingsSnapshot> runs = runList();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].siteCode, "XXXX");
    EXPECT_EQ(runs[1].siteCode, "XXXX");

    addFiles(dialog, logs);
    site()->selectAll();
    QTest::keyClicks(site(), "ab1");
    EXPECT_EQ(site()->text(), "AB1");  // upper case as typed
    boxes.clear();
    runs = runList();
    EXPECT_TRUE(runs.empty());
    ASSERT_EQ(boxes.boxes().size(), 3u);  // each file refused, then the end of the list
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith("The site must be four letters or digits"));

    QTest::keyClicks(site(), "c-d");  // only letters and digits, four at most
    EXPECT_EQ(site()->text(), "AB1C");
    addFiles(dialog, logs);
    runs = runList();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].siteCode, "AB1C");
    EXPECT_EQ(runs[1].siteCode, "AB1C");
    EXPECT_EQ(site()->text(), "AB1C");  // kept for the next list

    addFiles(dialog, logs);
    site()->selectAll();
    QTest::keyClick(site(), Qt::Key_Backspace);
    Q_EMIT site()->editingFinished();
    EXPECT_EQ(site()->text(), "ROVA");
    runs = runList();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].siteCode, "XXXX");
}

// The Output directory button chooses where every file of the list goes;
// emptied, files go next to each log again. A missing directory is made; a
// file in its place refuses the logs with a message.
TEST_F(SiteAndOutput, TheChosenOutputDirectoryTakesEveryFile) {
    auto* button = control<QPushButton>(dialog, 1001);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(output()->isEnabled());
    EXPECT_FALSE(output()->isReadOnly());
    const QString chosen = files.dir() + "/archive/new";
    QString offeredAt;
    platform::setDirectoryDialogHook([&](const QString& start) -> std::optional<QString> {
        offeredAt = start;
        return chosen;
    });
    button->click();
    EXPECT_EQ(output()->text(), chosen);
    QDir(files.dir()).mkdir(QStringLiteral("logs"));
    const QString log = files.nonEmpty("logs/site0010.dat");
    addFiles(dialog, {log});
    std::vector<SettingsSnapshot> runs = runList();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outputDirectory, (chosen + "/").toStdString());
    EXPECT_EQ(runs[0].inputDirectory, (files.dir() + "/logs/").toStdString());
    EXPECT_TRUE(QDir(chosen).exists());
    EXPECT_EQ(output()->text(), chosen);  // still the choice for the next list
    EXPECT_TRUE(button->isEnabled());

    // A cancelled chooser keeps the choice; it opened at the current one.
    platform::setDirectoryDialogHook([&](const QString& start) -> std::optional<QString> {
        offeredAt = start;
        return std::nullopt;
    });
    button->click();
    EXPECT_EQ(offeredAt, chosen);
    EXPECT_EQ(output()->text(), chosen);

    // Typed: a file standing where the directory should be refuses the log.
    const QString blocker = files.nonEmpty("blocker");
    output()->clear();
    QTest::keyClicks(output(), blocker);
    addFiles(dialog, {log});
    boxes.clear();
    EXPECT_TRUE(runList().empty());
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith("Cannot use the output directory \"" + blocker))
        << boxes.boxes()[0].text.toStdString();

    // Emptied: next to the log.
    output()->selectAll();
    QTest::keyClick(output(), Qt::Key_Backspace);
    addFiles(dialog, {log});
    runs = runList();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outputDirectory, (files.dir() + "/logs/").toStdString());
    EXPECT_EQ(output()->text(), "");
}

}  // namespace
}  // namespace obsforge
