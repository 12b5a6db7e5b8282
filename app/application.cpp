#include "app/application.h"

#include <QApplication>
#include <clocale>
#include <optional>

#include "app/main_dialog.h"

namespace obsforge {

const char* const kFileSwitchNotice =
    "obsforge: the file switch shows no window and converts nothing; batch conversion is done "
    "by `obsforge-cli convert`\n";

namespace {

bool equalsIgnoringCase(const std::string& text, char letter) {
    return text.size() == 1 && (text[0] == letter || text[0] == letter - 'A' + 'a');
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
        const bool isFlag = argument.size() > 1 &&
                            (argument[0] == '-' ||
                             (argument[0] == '/' && argument.find('/', 1) == std::string::npos));
        info.ParseParam(isFlag ? argument.substr(1) : argument, isFlag, i + 1 == arguments.size());
    }
}

bool CObsforgeApp::InitInstance(const CRinexCommandLineInfo& info) {
    if (info.fileFlag) {
        // No batch mode in the dialog program: say where it is.
        errors_ << kFileSwitchNotice;
        errors_.flush();
        exitStatus_ = 2;
        return false;
    }
    CObsforgeDlg dialog(makeRunner_());
    dialog.exec();
    exitStatus_ = 0;
    return false;
}

int runObsforge(int argc, char** argv, RunnerFactory makeRunner, std::ostream& errors) {
    std::vector<std::string> arguments(argv, argv + argc);
    CRinexCommandLineInfo info;
    parseCommandLine(arguments, info);

    CObsforgeApp application(std::move(makeRunner), errors);
    std::optional<QApplication> windowSystem;
    if (!info.fileFlag && !QCoreApplication::instance()) {
        windowSystem.emplace(argc, argv);
        // Numbers in the output files and in the edits always use a point,
        // whatever the user's locale says.
        std::setlocale(LC_NUMERIC, "C");
    }
    application.InitInstance(info);
    return application.exitStatus();
}

}  // namespace obsforge
