#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/conversion_runner.h"

namespace obsforge {

// The program's command line: three switches, each with the value that may
// follow it. /F (file) leads to no batch run; /D names the output directory
// the dialog opens with; /C is read and not used.
class CRinexCommandLineInfo {
  public:
    virtual ~CRinexCommandLineInfo() = default;
    // One parameter; `isFlag` when it was written as a switch (the marker
    // removed), `isLast` for the command line's last parameter.
    virtual void ParseParam(const std::string& param, bool isFlag, bool isLast);

    bool fileFlag = false;
    std::string fileValue;
    bool directoryFlag = false;
    std::string directoryValue;
    bool thirdFlag = false;  // "C"
    std::string thirdValue;
    // The parameters no switch takes, and switches other than F, D and C, as written.
    std::vector<std::string> notUnderstood;
};

// Hands every parameter after the program name to `info`. "-x" is a switch,
// and so are "/F", "/D" and "/C" in either case; any other "/..." is a path.
void parseCommandLine(const std::vector<std::string>& arguments, CRinexCommandLineInfo& info);

// What keeps the dialog from opening with this command line (a parameter not
// understood, /D without a directory or naming something else), as the line
// written to standard error; empty when nothing does.
std::string commandLineProblem(const CRinexCommandLineInfo& info);

// The one line written to standard error when the file switch is given.
extern const char* const kFileSwitchNotice;

using RunnerFactory = std::function<std::unique_ptr<ConversionRunner>()>;

// The application object: runs the main dialog unless the file switch is given.
class CObsforgeApp {
  public:
    CObsforgeApp(RunnerFactory makeRunner, std::ostream& errors)
        : makeRunner_(std::move(makeRunner)), errors_(errors) {}
    virtual ~CObsforgeApp() = default;

    // Needs a running QApplication unless the file switch is set. Returns false
    // in every case: the program ends when it returns.
    virtual bool InitInstance(const CRinexCommandLineInfo& info);
    // The process exit status after InitInstance: 0, or 2 for the file switch
    // and for a command line the dialog cannot open with.
    int exitStatus() const { return exitStatus_; }

  private:
    RunnerFactory makeRunner_;
    std::ostream& errors_;
    int exitStatus_ = 0;
};

// The whole program: parses the command line, starts the window system only
// when the dialog is to be shown (using one that is already running), and
// returns the exit status.
int runObsforge(int argc, char** argv, RunnerFactory makeRunner, std::ostream& errors);

}  // namespace obsforge
