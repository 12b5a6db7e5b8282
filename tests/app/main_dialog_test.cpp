// The main dialog's controls, defaults, list handling, option handlers, the
// file-name parts and the About box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include "app/about_dialog.h"
#include "app_test_support.h"
#include "obsforge/version.h"

namespace obsforge {
namespace {

using namespace obsforge::testing;

class MainDialog : public ::testing::Test {
  protected:
    BoxRecorder boxes;
    DialogUnderTest under;
    // Initialised from under, which is declared first; members are built in declaration order, so
    // moving this above under would bind to a dialog not yet made.
    CObsforgeDlg& dialog = *under.dialog;
    SampleFiles files;
};

// Table of every control's starting state, found by ID, with its enabled, visible and checked
// flags and its text.
TEST_F(MainDialog, EveryControlStartsWithItsDefault) {
    enum Kind { Button, Edit, Check, Combo, Label };
    struct Case {
        int id;
        Kind kind;
        const char* text;  // caption, edit text, combo text or label text
        bool enabled;
        bool visible;
        bool checked;
    } cases[] = {
        {1056, Button, "Add Input Files:", true, true, false},
        {1058, Button, "Delete", true, true, false},
        {1001, Button, "&Output directory:", true, true, false},
        {1003, Edit, "", true, true, false},
        {1002, Edit, "", false, true, false},
        {1004, Edit, "", true, true, false},
        {1042, Edit, "", true, true, false},  // each log's own site until one is typed
        {1061, Combo, "1", true, true, false},
        {1062, Combo, "2", true, true, false},
        {1060, Combo, "USA", true, true, false},
        {1017, Check, "Stream", true, true, false},
        {1053, Combo, "TALVEN_AT400    NONE", true, true, false},
        {1027, Edit, "0.000", true, true, false},
        {1005, Edit, "XXXX", true, true, false},
        {1039, Check, "Use Marker position:", true, true, false},
        {1010, Edit, "", false, true, false},
        {1011, Edit, "", false, true, false},
        {1012, Edit, "", false, true, false},
        {1013, Edit, "", false, true, false},
        {1014, Edit, "", false, true, false},
        {1015, Edit, "", false, true, false},
        {1016, Edit, "", false, true, false},
        {1049, Combo, "auto", true, true, false},
        {1032, Edit, "", true, true, false},
        {1041, Check, "Search for Leap Second", false, true, true},
        {1040, Check, "Output start time:", true, true, false},
        {1020, Edit, "", false, true, false},
        {1021, Edit, "", false, true, false},
        {1043, Check, "Output end time:", true, true, false},
        {1022, Edit, "", false, true, false},
        {1023, Edit, "", false, true, false},
        {1031, Check, "Output v2.11", true, true, false},
        {1035, Check, "Output v3.04", true, true, true},
        {1025, Check, "Output doppler", true, true, true},
        {1038, Check, "Output SNR", true, true, true},
        {1026, Check, "FortranD", true, true, false},
        {1045, Check, "Output Freq 2L", false, true, true},
        {1047, Check, "Output Galileo E1B", false, false, false},
        {1066, Check, "Output Satellittes only if they are included in the ephemeris", true, true,
         false},
        {1081, Check, "Compact RINEX", true, true, false},
        {1082, Check, "gzip", true, true, false},
        {1083, Combo, "log", true, true, false},
        {1037, Label, "Type:", true, true, false},
        {1033, Label, "Progress:", true, true, false},
        {1028, Button, "&Start", true, true, false},
        {1029, Button, "&Cancel", false, true, false},
        {1034, Button, "E&xit", true, true, false},
    };
    // Qt reports isVisible() as false until the window is shown, so the visible column can only be
    // checked after show().
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Controls are found by an object name equal to their numeric ID written as text, for
        // example "1056".
        QWidget* widget = dialog.findChild<QWidget*>(QString::number(c.id));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        EXPECT_EQ(widget->isVisible(), c.visible);
        const QString text = QString::fromUtf8(c.text);
        // The kind column picks the widget class to cast to and which text to read: caption, edit
        // text, current combo text or label text.
        switch (c.kind) {
            case Button:
                EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), text);
                break;
            case Edit:
                EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->text(), text);
                break;
            case Check:
                EXPECT_EQ(qobject_cast<QCheckBox*>(widget)->text(), text);
                // Only check boxes compare the checked column; for other kinds it is ignored.
                EXPECT_EQ(qobject_cast<QCheckBox*>(widget)->isChecked(), c.checked);
                break;
            case Combo:
                EXPECT_EQ(qobject_cast<QComboBox*>(widget)->currentText(), text);
                break;
            case Label:
                EXPECT_EQ(qobject_cast<QLabel*>(widget)->text(), text);
                break;
        }
    }
    // Read-only is separate from enabled: 1002 is both disabled and read-only, while 1004 stays
    // enabled but read-only.
    EXPECT_TRUE(control<QLineEdit>(dialog, 1002)->isReadOnly());
    EXPECT_FALSE(control<QLineEdit>(dialog, 1003)->isReadOnly());  // a directory may be typed
    EXPECT_TRUE(control<QLineEdit>(dialog, 1004)->isReadOnly());
    // The bar runs to 1000 so that one percent is ten steps, as the progress test traces.
    auto* bar = control<QProgressBar>(dialog, 1030);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(control<QListWidget>(dialog, 1057)->count(), 0);
    EXPECT_EQ(dialog.windowTitle(),
              "<=== Press the Gear Icon and select 'About' for version and copyright for the "
              "Obsforge");
    EXPECT_EQ(dialog.programVersion(), QString::fromLatin1(kVersionText));
    // Building and showing the dialog must raise no message box.
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MainDialog, ListsShowTheirEntriesInTableOrder) {
    // Reads a combo's items in widget order, so the comparisons below also check that nothing was
    // sorted or reordered.
    auto entries = [&](int id) {
        QStringList texts;
        auto* combo = control<QComboBox>(dialog, id);
        for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
        return texts;
    };
    EXPECT_EQ(entries(1049), (QStringList{"auto", "1", "2", "5", "10", "15", "30"}));
    EXPECT_EQ(entries(1061), (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(entries(1062), entries(1061));
    const QStringList countries = entries(1060);
    // The 249 codes come from the country table, in the same order.
    ASSERT_EQ(countries.size(), 249);
    EXPECT_EQ(countries.front(), "ABW");
    EXPECT_EQ(countries.back(), "ZWE");
    // Entry 234 is the default country shown by combo 1060 at start.
    EXPECT_EQ(countries[234], "USA");
    const QStringList antennas = entries(1053);
    ASSERT_EQ(antennas.size(), 176);
    EXPECT_EQ(antennas[0], "TALVEN_AT100    NONE");
    // Index 9 is the "TALVEN_AT400    NONE" entry the first test expects as the starting text.
    EXPECT_EQ(control<QComboBox>(dialog, 1053)->currentIndex(), 9);
    EXPECT_TRUE(antennas.contains("BLOCK IIR-M"));
    // Not sorted by the widget: "GLONASS" follows "BLOCK IIF" as in the table.
    EXPECT_EQ(antennas.indexOf("GLONASS"), antennas.indexOf("BLOCK IIF") + 1);
}

TEST_F(MainDialog, AddingFilesKeepsTheListSortedAndAtMostAHundredPerUse) {
    QStringList many;
    // Zero-padding to three digits makes alphabetical order match numeric order, so log000 to
    // log119 stay in sequence when sorted.
    for (int i = 0; i < 120; ++i)
        many << files.path(QString("log%1.dat").arg(i, 3, 10, QChar('0')));
    // Only the first path is given content; the dialog opens only the first chosen path, so the
    // others need not exist.
    many.front() = files.nonEmpty("log000.dat");
    // Text placed in 1002 beforehand shows that adding files clears it.
    control<QLineEdit>(dialog, 1002)->setText("stale");
    addFiles(dialog, many);
    const QStringList entries = listEntries(dialog);
    // Of the 120 chosen, only 100 are kept per use: log000 to log099.
    ASSERT_EQ(entries.size(), 100);
    EXPECT_EQ(entries.front(), many[0]);
    EXPECT_EQ(entries.back(), many[99]);  // the first hundred chosen
    EXPECT_TRUE(control<QLineEdit>(dialog, 1002)->text().isEmpty());
    EXPECT_TRUE(boxes.boxes().empty());  // the first path opens

    // Another use adds in alphabetical order of the full path; twice is allowed.
    addFiles(dialog, {files.path("aaa.dat"), many[5]});
    // 100 entries plus aaa.dat plus a second copy of many[5] give 102; aaa.dat sorts before every
    // log name in the same directory.
    const QStringList after = listEntries(dialog);
    ASSERT_EQ(after.size(), 102);
    EXPECT_EQ(after.front(), files.path("aaa.dat"));
    EXPECT_EQ(after.count(many[5]), 2);
    QStringList sorted = after;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(after, sorted);
    // The first chosen path does not open: said so, but it stays in the list.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(
        boxes.boxes()[0].text.startsWith("Unable to Open (" + files.path("aaa.dat") + ") : "));
    EXPECT_EQ(boxes.boxes()[0].caption, "Information");

    // Cancelling the file dialog adds nothing.
    FileDialogAnswer cancelled(std::nullopt);
    // With the file dialog answering nothing, the handler must leave all 102 entries.
    dialog.OnAddInputFiles();
    EXPECT_EQ(listEntries(dialog).size(), 102);
}

TEST_F(MainDialog, DeleteRemovesTheSelectedEntryAndSelectsItsNeighbour) {
    addFiles(dialog, {files.nonEmpty("a.dat"), files.nonEmpty("b.dat"), files.nonEmpty("c.dat")});
    auto* list = control<QListWidget>(dialog, 1057);
    auto* button = control<QPushButton>(dialog, 1058);

    // With no row selected, Delete must leave the three entries.
    list->clearSelection();
    button->click();  // nothing selected: nothing happens
    EXPECT_EQ(list->count(), 3);

    // Removing the last row moves the selection up to the new last row, b.dat.
    list->setCurrentRow(2);
    button->click();  // the last entry: the new last one is selected
    EXPECT_EQ(listEntries(dialog), (QStringList{files.path("a.dat"), files.path("b.dat")}));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0]->text(), files.path("b.dat"));

    // Removing row 0 deletes a.dat, and b.dat, now at row 0, becomes selected.
    list->setCurrentRow(0);
    button->click();  // the entry now at the same position is selected
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0]->text(), files.path("b.dat"));
    button->click();
    EXPECT_EQ(list->count(), 0);
    button->click();  // empty list
    EXPECT_EQ(list->count(), 0);
}

TEST_F(MainDialog, CheckBoxesEnableTheirEdits) {
    struct Case {
        int box;
        std::vector<int> edits;
    } cases[] = {
        {1039, {1010, 1011, 1012, 1013, 1014, 1015, 1016}},
        {1040, {1020, 1021}},
        {1043, {1022, 1023}},
    };
    for (const auto& c : cases) {
        // Every box starts unchecked, so the first click checks it and enables its edits and the
        // second click clears it; the true-then-false order depends on that starting state.
        for (bool on : {true, false}) {
            control<QCheckBox>(dialog, c.box)->click();
            for (int id : c.edits)
                EXPECT_EQ(control<QLineEdit>(dialog, id)->isEnabled(), on) << c.box << " " << id;
        }
    }
}

// Clicking toggles the box first and the question describes the new state; the answer then decides
// the final one.
TEST_F(MainDialog, FortranDQuestionDecidesTheBox) {
    // Trace: from unchecked, a click checks the box and asks this; No falls back to the default E
    // and unchecks it, while Yes keeps it checked.
    const QString askChecked =
        "FORTRAN 'D' checked. Enter YES to keep this, NO to use the default of FORTRAN 'E'";
    const QString askUnchecked =
        "FORTRAN 'D' not checked. Enter YES to keep the default of FORTRAN 'E', NO to use "
        "FORTRAN 'D'";
    struct Case {
        bool before;
        platform::BoxAnswer answer;
        QString question;
        bool after;
    } cases[] = {
        {false, platform::BoxAnswer::No, askChecked, false},
        {false, platform::BoxAnswer::Yes, askChecked, true},
        {true, platform::BoxAnswer::Yes, askUnchecked, false},
        {true, platform::BoxAnswer::No, askUnchecked, true},
    };
    auto* box = control<QCheckBox>(dialog, 1026);
    for (const auto& c : cases) {
        box->setChecked(c.before);
        boxes.clear();
        // One queued answer is given to the single question each click raises.
        boxes.answerQuestions({c.answer});
        box->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, c.question);
        EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Question);
        EXPECT_EQ(boxes.boxes()[0].buttons, platform::BoxButtons::YesNo);
        EXPECT_EQ(boxes.boxes()[0].caption, platform::applicationName());
        EXPECT_EQ(box->isChecked(), c.after);
        // The settings' fortranD must follow whatever the box ends up as.
        EXPECT_EQ(dialog.settings().fortranD, c.after);
    }
}

TEST_F(MainDialog, EphemerisOnlyFollowsTheAnswer) {
    auto* box = control<QCheckBox>(dialog, 1066);
    // Yes comes twice, so the second click lands on an already checked box; it still ends checked,
    // which shows the answer, not the toggle, sets the state.
    for (auto answer :
         {platform::BoxAnswer::Yes, platform::BoxAnswer::Yes, platform::BoxAnswer::No}) {
        boxes.clear();
        boxes.answerQuestions({answer});
        box->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text,
                  "Enter YES to use only satellites included in the ephemeris, NO to generate "
                  "observations for all satellites. ");
        EXPECT_EQ(box->isChecked(), answer == platform::BoxAnswer::Yes);
        EXPECT_EQ(dialog.settings().ephemerisOnly, answer == platform::BoxAnswer::Yes);
    }
}

TEST_F(MainDialog, NamePartsFollowTheChoices) {
    EXPECT_EQ(dialog.settings().siteCode, "XXXX");  // no typed site: each log's own
    EXPECT_EQ(dialog.settings().monumentNumber, "1");
    EXPECT_EQ(dialog.settings().receiverNumber, "2");
    EXPECT_EQ(dialog.settings().countryCode, "USA");
    // "_R_" while the Stream box 1017 is unchecked; checking it gives "_S_" below.
    EXPECT_EQ(dialog.settings().dataSource, "_R_");

    control<QComboBox>(dialog, 1060)->setCurrentText("DEU");
    // Entries run from 0 to 9, so index 7 gives the monument number "7".
    control<QComboBox>(dialog, 1061)->setCurrentIndex(7);
    control<QComboBox>(dialog, 1062)->setCurrentIndex(-1);  // no selection: entry 0
    control<QCheckBox>(dialog, 1017)->click();
    EXPECT_EQ(dialog.settings().countryCode, "DEU");  // the user's choice is kept
    EXPECT_EQ(control<QComboBox>(dialog, 1060)->currentText(), "DEU");
    EXPECT_EQ(dialog.settings().monumentNumber, "7");
    EXPECT_EQ(dialog.settings().receiverNumber, "0");
    EXPECT_EQ(control<QComboBox>(dialog, 1062)->currentIndex(), 0);
    EXPECT_EQ(dialog.settings().dataSource, "_S_");

    control<QLineEdit>(dialog, 1042)->clear();
    // After the site edit is emptied, refreshNameParts falls back to "XXXX", meaning each log's
    // own site.
    dialog.refreshNameParts();
    EXPECT_EQ(dialog.settings().siteCode, "XXXX");
}

TEST_F(MainDialog, AboutBoxShowsNameVersionAndNotice) {
    // Expected form: the application name, then "Version:" and major.minor.patch followed by ".0".
    const QString expected = QString("%1 Version:%2.%3.%4.0")
                                 .arg(platform::applicationName())
                                 .arg(kVersionMajor)
                                 .arg(kVersionMinor)
                                 .arg(kVersionPatch);
    EXPECT_EQ(aboutVersionText("Obsforge"), QString("Obsforge Version:%1.%2.%3.0")
                                                .arg(kVersionMajor)
                                                .arg(kVersionMinor)
                                                .arg(kVersionPatch));

    // Through the window menu's About item (command 16), as the user reaches it.
    QString seenTitle, seenVersion, seenNotice;
    // trigger() below blocks while the modal About dialog runs its own loop; this zero-delay timer
    // fires inside that loop, reads the dialog and accepts it so that trigger() returns.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        seenTitle = about->windowTitle();
        // Labels 1066 and 1067 are searched inside the About dialog only, so the main dialog's
        // check box with ID 1066 is not matched.
        seenVersion = about->findChild<QLabel*>("1066")->text();
        seenNotice = about->findChild<QLabel*>("1067")->text();
        about->accept();
    });
    auto* gear = dialog.findChild<QToolButton*>("windowMenu");
    ASSERT_NE(gear, nullptr);
    QAction* item = gear->menu()->findChild<QAction*>("aboutAction");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "&About...");
    item->trigger();
    EXPECT_EQ(seenTitle, "About Obsforge");
    EXPECT_EQ(seenVersion, expected);
    EXPECT_EQ(seenNotice, QString::fromUtf8(kLegalNotice));

    // Other window commands open nothing.
    dialog.OnSysCommand(61536);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Each percent sets the bar to ten times its value and the label to its text; the cases run in
// order and depend on one another.
TEST_F(MainDialog, ProgressMessagesUpdateBarAndLabels) {
    auto* bar = control<QProgressBar>(dialog, 1030);
    auto* label = control<QLabel>(dialog, 1033);
    struct Case {
        int percent;
        int bar;
        const char* label;
    } cases[] = {
        {37, 370, "Progress: 37 %"},    {38, 380, "Progress: 38 %"},
        {100, 1000, "Progress: 100 %"},  // the file is done: full bar, and said so
        {-4, 1000, "Progress: 0 %"},    {0, 0, "Progress: 0 %"},  // reset: the label keeps its text
        {1, 10, "Progress: 1 %"},       {99, 990, "Progress: 99 %"},
    };
    // The -4 case expects 1000 only because the 100 case before it filled the bar: a negative
    // percent leaves the bar as it was while the label reads 0 %.
    for (const auto& c : cases) {
        dialog.OnProgressChange(c.percent);
        EXPECT_EQ(bar->value(), c.bar) << c.percent;
        EXPECT_EQ(label->text(), c.label) << c.percent;
    }
    // A free-form label text replaces the percent text entirely.
    dialog.OnProgressLabelChange("Unique Leap Second Not Found - No valid files can be generated.");
    EXPECT_EQ(label->text(), "Unique Leap Second Not Found - No valid files can be generated.");
    // The type text goes to label 1037, the leap second to edit 1032 and the output file name to
    // edit 1004.
    dialog.OnProgressTypeChange("1/3 Vela header");
    EXPECT_EQ(control<QLabel>(dialog, 1037)->text(), "1/3 Vela header");
    dialog.OnLeapSecondChange("18");
    EXPECT_EQ(control<QLineEdit>(dialog, 1032)->text(), "18");
    dialog.OnOutputFileChange("TALV12USA_R_20240011200_01H_01S_MO.rnx");
    EXPECT_EQ(control<QLineEdit>(dialog, 1004)->text(), "TALV12USA_R_20240011200_01H_01S_MO.rnx");
}

}  // namespace
}  // namespace obsforge
