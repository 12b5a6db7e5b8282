/*
 * Turns the command line into one run of the dialog program. Help and version are answered first.
 * Everything else is parsed into CRinexCommandLineInfo, and commandLineProblem decides whether the
 * window system is started at all. CObsforgeApp::InitInstance then either writes a notice with
 * status 2 or runs the modal dialog with a runner from the factory. While the dialog runs, SIGINT
 * and SIGTERM only set a flag, which a 100 ms timer on the interface thread turns into a close of
 * the dialog.
 */
#include "app/application.h"

#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/main_dialog.h"
#include "obsforge/version.h"

namespace obsforge {

const char* const kFileSwitchNotice =
    "obsforge: the file switch shows no window and converts nothing; batch conversion is done "
    "by `obsforge-cli convert`\n";

namespace {

// Ctrl-C (or SIGTERM) in the terminal the dialog was started from: the
// dialog closes as its window's close button closes it.
std::atomic<bool> gCloseRequested{false};

// Runs in signal context, so it only stores into the atomic flag; the timer set up in InitInstance
// does the actual closing.
extern "C" void onCloseSignal(int) {
    gCloseRequested.store(true);
}

constexpr const char* kHelpText =
    "Usage: obsforge [/D DIRECTORY]\n"
    "Opens the Obsforge dialog, which converts receiver logs (.dat) into RINEX 2.11\n"
    "and 3.04 files. Batch conversion is done by 'obsforge-cli convert'.\n"
    "\n"
    "  /D DIRECTORY  the output directory the dialog starts with (also -D; made\n"
    "                when missing); without it files go next to each log\n"
    "  /F FILE       shows no window and converts nothing (see obsforge-cli)\n"
    "  -h, --help    this text\n"
    "  --version     the program version\n";

// Expects an upper-case `letter`: 'F' - 'A' + 'a' gives 'f', so "F" and "f" match, while "FF" or
// "" never do.
bool equalsIgnoringCase(const std::string& text, char letter) {
    return text.size() == 1 && (text[0] == letter || text[0] == letter - 'A' + 'a');
}

bool isKnownSwitch(const std::string& name) {
    return equalsIgnoringCase(name, 'F') || equalsIgnoringCase(name, 'D') ||
           equalsIgnoringCase(name, 'C');
}

// Wraps each text in single quotes and joins them with commas: {"x", "-v"} gives "'x', '-v'", and
// an empty vector gives an empty string.
std::string quotedList(const std::vector<std::string>& texts) {
    std::string list;
    for (const std::string& text : texts) list += (list.empty() ? "'" : ", '") + text + "'";
    return list;
}

}  // namespace

void CRinexCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool /*isLast*/) {
    if (isFlag) {
        if (equalsIgnoringCase(param, 'F'))
            fileFlag = true;
        else if (equalsIgnoringCase(param, 'D'))
            directoryFlag = true;
        else if (equalsIgnoringCase(param, 'C'))
            thirdFlag = true;
        // Any other switch letter sets nothing here; parseCommandLine has already listed it as not
        // understood.
        return;
    }
    // One value can fill several pairs: after /F /D the next value fills both.
    if (fileFlag && fileValue.empty()) fileValue = param;
    if (directoryFlag && directoryValue.empty()) directoryValue = param;
    if (thirdFlag && thirdValue.empty()) thirdValue = param;
}

void parseCommandLine(const std::vector<std::string>& arguments, CRinexCommandLineInfo& info) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Any "-x" counts as a switch, but "/" does only before F, D or C, so "/tmp/log.dat" stays
        // a value. A lone "-" or "/" is a value too.
        const bool isFlag =
            argument.size() > 1 &&
            (argument[0] == '-' || (argument[0] == '/' && isKnownSwitch(argument.substr(1))));
        const std::string param = isFlag ? argument.substr(1) : argument;
        // A value is taken when a switch before it still waits for one.
        const bool understood = isFlag ? isKnownSwitch(param)
                                       : (info.fileFlag && info.fileValue.empty()) ||
                                             (info.directoryFlag && info.directoryValue.empty()) ||
                                             (info.thirdFlag && info.thirdValue.empty());
        // Decided before ParseParam runs, because taking a value ends the wait. With "/D a /D b",
        // "a" fills the directory; "b" then finds no waiting switch and is listed as not
        // understood.
        if (!understood) info.notUnderstood.push_back(argument);
        info.ParseParam(param, isFlag, i + 1 == arguments.size());
    }
}

// The checks run in order and the first problem wins, so an unknown parameter is reported even
// when /D is also bad. A directory that does not exist yet passes this check.
std::string commandLineProblem(const CRinexCommandLineInfo& info) {
    const std::string help = " (see obsforge --help)\n";
    if (!info.notUnderstood.empty())
        return "obsforge: not understood: " + quotedList(info.notUnderstood) + help;
    if (!info.directoryFlag) return {};
    if (info.directoryValue.empty())
        return "obsforge: /D needs the output directory: /D DIRECTORY" + help;
    std::error_code error;
    // A status error is ignored: only something that exists and is not a directory is refused.
    const auto status = std::filesystem::status(info.directoryValue, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
        return "obsforge: /D " + quotedList({info.directoryValue}) + " is not a directory" + help;
    return {};
}

bool CObsforgeApp::InitInstance(const CRinexCommandLineInfo& info) {
    if (info.fileFlag) {
        // No batch mode in the dialog program: say where it is.
        errors_ << kFileSwitchNotice;
        errors_.flush();
        exitStatus_ = 2;
        return false;
    }
    if (const std::string problem = commandLineProblem(info); !problem.empty()) {
        errors_ << problem;
        errors_.flush();
        exitStatus_ = 2;
        return false;
    }
    // The factory is called once for the dialog, so every file it converts uses the same runner.
    CObsforgeDlg dialog(makeRunner_());
    if (info.directoryFlag) {
        // Relative to where the program was started, as the user typed it.
        std::error_code error;
        // Started in /home/u with "./out/../data", this gives "/home/u/data". If absolute() fails,
        // the typed text is normalized instead.
        const std::filesystem::path directory =
            std::filesystem::absolute(info.directoryValue, error);
        dialog.setOutputDirectory(
            QString::fromStdString((error ? std::filesystem::path(info.directoryValue) : directory)
                                       .lexically_normal()
                                       .string()));
    }
    // Cleared before the handler is installed, so a request left from an earlier run cannot close
    // the new dialog at once.
    gCloseRequested.store(false);
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The timer lives on the stack for the length of the modal loop. exchange() clears the flag,
    // so each signal closes the dialog once. The close goes through the dialog's closeEvent, which
    // may first ask about a running conversion.
    QTimer closeWatch;
    QObject::connect(&closeWatch, &QTimer::timeout, &dialog, [&dialog] {
        if (gCloseRequested.exchange(false)) dialog.close();
    });
    closeWatch.start(100);
    dialog.exec();
    // The status is 0 however the dialog was closed.
    exitStatus_ = 0;
    return false;
}

int runObsforge(int argc, char** argv, RunnerFactory makeRunner, std::ostream& errors) {
    // Help and version are looked for anywhere on the line before any parsing. The first one found
    // wins, so "--help --version" prints only the help.
    std::vector<std::string> arguments(argv, argv + argc);
    // These print and end without opening a window.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h") {
            std::cout << kHelpText;
            return 0;
        }
        if (arguments[i] == "--version") {
            std::cout << "obsforge " << kVersionText << "\n";
            return 0;
        }
    }
    CRinexCommandLineInfo info;
    parseCommandLine(arguments, info);

    CObsforgeApp application(std::move(makeRunner), errors);
    std::optional<QApplication> windowSystem;
    // Mirrors the two refusals in InitInstance, so a command line that will be refused never
    // starts the window system.
    const bool showsDialog = !info.fileFlag && commandLineProblem(info).empty();
    // An existing QApplication, such as one a test creates, is used instead of making a second
    // one.
    if (showsDialog && !QCoreApplication::instance()) {
        windowSystem.emplace(argc, argv);
        // Numbers in the output files and in the edits always use a point,
        // whatever the user's locale says.
        std::setlocale(LC_NUMERIC, "C");
    }
    application.InitInstance(info);
    return application.exitStatus();
}

}  // namespace obsforge
