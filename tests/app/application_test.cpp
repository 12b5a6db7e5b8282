// Start-up: the command line and what the program shows for it.
#include "app/application.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <sstream>

#include "app_test_support.h"

namespace obsforge {
namespace {

using namespace obsforge::testing;

// Each case gives the arguments after the program name and the flags, values and leftovers that
// parseCommandLine must give. Switches are read with either '/' or '-' and in either letter case,
// as the /f, -F, /D, /d, -C and /c rows show. The third flag and thirdValue belong to the C
// switch.
TEST(CommandLine, SwitchesAndValues) {
    struct Case {
        std::vector<std::string> arguments;
        bool file, directory, third;
        const char *fileValue, *directoryValue, *thirdValue;
        std::vector<std::string> notUnderstood;
    } cases[] = {
        {{}, false, false, false, "", "", "", {}},
        {{"/f", "a.dat"}, true, false, false, "a.dat", "", "", {}},
        {{"-F", "/home/u/a.dat"}, true, false, false, "/home/u/a.dat", "", "", {}},
        {{"/D", "out"}, false, true, false, "", "out", "", {}},
        {{"/d", "/tmp"}, false, true, false, "", "/tmp", "", {}},  // a path, not a switch
        {{"-C", "x"}, false, false, true, "", "", "x", {}},
        {{"/F", "/D", "both"}, true, true, false, "both", "both", "", {}},  // one value fills both
        {{"/F", "first", "second"}, true, false, false, "first", "", "", {"second"}},
        {{"/x", "-platform", "offscreen"},
         false,
         false,
         false,
         "",
         "",
         "",
         {"/x", "-platform", "offscreen"}},
        {{"loose.dat", "/c"}, false, false, true, "", "", "", {"loose.dat"}},  // before its switch
    };
    // The program name is put first, as it is in a real argv, so the parser sees the same layout
    // as on a command line. For example, {"/F", "/D", "both"} sets both flags, and the one value
    // that follows them fills fileValue and directoryValue alike.
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"obsforge"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        CRinexCommandLineInfo info;
        parseCommandLine(arguments, info);
        // The trace names the first real argument, or "none" for the empty row, so a failure shows
        // which case it came from.
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "none");
        EXPECT_EQ(info.fileFlag, c.file);
        EXPECT_EQ(info.directoryFlag, c.directory);
        EXPECT_EQ(info.thirdFlag, c.third);
        EXPECT_EQ(info.fileValue, c.fileValue);
        EXPECT_EQ(info.directoryValue, c.directoryValue);
        EXPECT_EQ(info.thirdValue, c.thirdValue);
        // Leftovers keep their given order. In the "loose.dat", "/c" row the value comes before
        // its switch, so it counts as not understood and thirdValue stays empty.
        EXPECT_EQ(info.notUnderstood, c.notUnderstood);
    }
}

// Runs the program in this process; returns the exit status and whether the
// main dialog was shown (it is closed again at once).
struct StartUp {
    // Stays -1 unless runObsforge returns a status.
    int status = -1;
    bool dialogShown = false;
    QString outputDirectory;  // edit 1003 of the dialog shown
    std::string errors;
};

// Takes the arguments by value so the program name can be put in front without touching the
// caller's vector. The argv pointers point into these strings, so they must stay alive for the
// whole runObsforge call.
StartUp runWith(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "obsforge");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    // A null entry ends argv, as it does for a C main.
    argv.push_back(nullptr);
    StartUp result;
    // A zero-delay timer fires only once an event loop runs, which here is inside runObsforge
    // while the dialog is modal. It records whether the dialog is visible and what edit 1003
    // holds, then rejects the dialog so the run ends without input.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<CObsforgeDlg*>(QApplication::activeModalWidget())) {
            result.dialogShown = dialog->isVisible();
            result.outputDirectory = dialog->findChild<QLineEdit*>("1003")->text();
            dialog->reject();
        }
    });
    std::ostringstream errors;
    // The runner factory hands the program a ScriptedRunner built with returning(3), so no engine
    // work runs. Whatever the program writes as errors is caught in the string stream.
    result.status = runObsforge(
        int(arguments.size()), argv.data(),
        [] { return std::make_unique<ScriptedRunner>(returning(3)); }, errors);
    result.errors = errors.str();
    // When no dialog opened, no event loop ran and the timer is still pending. Running it here
    // lets it find no modal widget and do nothing, rather than firing inside a later run.
    QApplication::processEvents();  // let a timer that found nothing run now
    return result;
}

// With no switch, or only -C, the dialog opens and the run ends with status 0. With the file
// switch, even alongside /D, no dialog shows, the status is 2, and the only error text is
// kFileSwitchNotice.
TEST(StartUp, TheFileSwitchShowsNothingAndSaysWhereBatchConversionIs) {
    struct Case {
        std::vector<std::string> arguments;
        bool dialog;
    } cases[] = {
        {{}, true},
        {{"-C", "value"}, true},
        {{"/f", "log.dat"}, false},
        {{"/F", "/D", "log.dat"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments[0]);
        const StartUp run = runWith(c.arguments);
        EXPECT_EQ(run.dialogShown, c.dialog);
        EXPECT_EQ(run.status, c.dialog ? 0 : 2);
        if (c.dialog) {
            EXPECT_TRUE(run.errors.empty());
            // Without /D the output edit starts empty.
            EXPECT_EQ(run.outputDirectory, "");
        } else {
            EXPECT_EQ(run.errors, kFileSwitchNotice);
            // One newline means the notice is a single line, and it must name `obsforge-cli
            // convert`.
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1);
            EXPECT_NE(run.errors.find("`obsforge-cli convert`"), std::string::npos);
        }
    }
}

// /D opens the dialog with its output directory (made absolute); what the
// program does not understand is named on standard error and no window opens.
TEST(StartUp, TheDirectorySwitchAndWhatIsNotUnderstood) {
    // plainFile names something that exists but is not a directory, so /D must refuse it. The rows
    // also show that a directory not yet made ("/not/yet") is accepted as given, and that a
    // relative path is joined to QDir::currentPath().
    SampleFiles files;
    const QString plainFile = files.nonEmpty("plain");
    struct Case {
        std::vector<std::string> arguments;
        QString outputDirectory;  // shown; empty: no dialog
        std::string error;        // the line on standard error
    } cases[] = {
        {{"/D", files.dir().toStdString()}, files.dir(), ""},
        {{"-d", files.dir().toStdString() + "/not/yet"}, files.dir() + "/not/yet", ""},
        {{"/D", "relative/out"}, QDir::currentPath() + "/relative/out", ""},
        {{"--bogus", "log.dat"},
         "",
         "obsforge: not understood: '--bogus', 'log.dat' (see obsforge --help)\n"},
        {{"/D"},
         "",
         "obsforge: /D needs the output directory: /D DIRECTORY (see obsforge --help)\n"},
        {{"/D", plainFile.toStdString()},
         "",
         "obsforge: /D '" + plainFile.toStdString() +
             "' is not a directory (see obsforge --help)\n"},
    };
    for (const auto& c : cases) {
        // Every row has at least one argument, so back() is defined.
        SCOPED_TRACE(c.arguments.back());
        const StartUp run = runWith(c.arguments);
        // An empty expected directory stands for "no dialog". A shown dialog then ends with status
        // 0 and no error text, while a refused command line ends with 2 and exactly one error
        // line.
        EXPECT_EQ(run.dialogShown, !c.outputDirectory.isEmpty());
        EXPECT_EQ(run.outputDirectory, c.outputDirectory);
        EXPECT_EQ(run.status, c.error.empty() ? 0 : 2);
        EXPECT_EQ(run.errors, c.error);
    }
}

#ifdef OBSFORGE_PROGRAM
// Runs the built program as its own process with QT_QPA_PLATFORM removed and DISPLAY set to a
// display that should not exist. Exit code 2, only the notice on standard error and nothing on
// standard output show that the file switch path reaches no window system.
TEST(StartUp, TheProgramWithTheFileSwitchNeedsNoDisplay) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("DISPLAY", ":987");  // no such display: nothing may try to open one
    program.setProcessEnvironment(environment);
    program.start(OBSFORGE_PROGRAM, {"/f", "log.dat"});
    // A hung program fails the wait after sixty seconds instead of blocking the run.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_EQ(program.readAllStandardError().toStdString(), kFileSwitchNotice);
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

// --help and --version print and end without a window; Ctrl-C in the terminal
// closes the dialog as its close button does.
TEST(StartUp, HelpVersionAndCtrlCInTheTerminal) {
    // --help and --version run under the same unusable display. Each must exit 0 and print
    // something on standard output.
    for (const char* argument : {"--help", "--version"}) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("DISPLAY", ":987");
        program.setProcessEnvironment(environment);
        program.start(OBSFORGE_PROGRAM, {argument});
        ASSERT_TRUE(program.waitForFinished(60000)) << argument;
        EXPECT_EQ(program.exitCode(), 0) << argument;
        EXPECT_FALSE(program.readAllStandardOutput().isEmpty()) << argument;
    }
    QProcess dialog;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the dialog open without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    dialog.setProcessEnvironment(environment);
    dialog.start(OBSFORGE_PROGRAM, {});
    ASSERT_TRUE(dialog.waitForStarted(60000));
    // A false result means the process is still running after 1.5 s, which is taken to mean the
    // dialog is open.
    ASSERT_FALSE(dialog.waitForFinished(1500));  // the dialog is open
    ::kill(pid_t(dialog.processId()), SIGINT);
    // After SIGINT the process must end normally with code 0, as closing the dialog does.
    ASSERT_TRUE(dialog.waitForFinished(20000));
    EXPECT_EQ(dialog.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dialog.exitCode(), 0);
}
#endif

}  // namespace
}  // namespace obsforge
