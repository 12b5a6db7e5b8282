// The desktop program's own faults that a run of the program shows.
#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

std::string dialogPath() {
    return OBSFORGE_BINARY_DIR "/app/obsforge";
}

// 23. Arguments the dialog program does not understand are named on standard
// error and end it with status 2, before any window opens; an output directory
// given with /D that is no directory is refused the same way.
TEST_F(FaultTable, DialogSaysWhatItDidNotUnderstand) {
    if (!fs::exists(dialogPath())) GTEST_SKIP() << "the dialog program is not built";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    writeBytes(in("plain-file"), {'x'});
    writeLog(in("station.dat"), minuteScenario());  // a log, as if the dialog converted on its own
    struct Case {
        std::vector<std::string> arguments;
        std::string named;  // what the message must quote
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{in("station.dat")}, in("station.dat")},
        {{"/D", out(), "extra"}, "extra"},
        {{"/Q"}, "/Q"},
        {{"/D", in("plain-file")}, in("plain-file")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{dialogPath()};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        ProgramOptions options;
        options.timeLimit = std::chrono::seconds(20);
        const ProgramRun run = runProgram(args, options);
        SCOPED_TRACE(c.named);
        EXPECT_FALSE(run.timedOut) << "a window opened";
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("'" + c.named + "'"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("obsforge --help"), std::string::npos) << run.err;
    }
    unsetenv("QT_QPA_PLATFORM");
}

}  // namespace
}  // namespace obsforge
