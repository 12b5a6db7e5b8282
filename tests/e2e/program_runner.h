#pragma once

// Runs a program of the build tree as its own process: exit status, standard
// output and error, an optional signal after a delay, an optional file-size
// limit, and a time limit so that a hang fails the test instead of stopping it.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"

namespace obsforge::e2e {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal when a signal ended it
    bool killedBySignal = false;
    bool timedOut = false;  // still running at the time limit (then killed)
    std::string out, err;
};

struct ProgramOptions {
    int signal = 0;  // sent after `signalAfter` when non-zero
    std::chrono::milliseconds signalAfter{0};
    // When set, the signal also waits until this holds (for instance until the
    // program has begun writing), so a loaded machine cannot send it before the
    // program has set up its handlers.
    std::function<bool()> signalWhen;
    long fileSizeLimit = -1;  // bytes (RLIMIT_FSIZE); -1: none
    std::chrono::seconds timeLimit{60};
};

inline std::string cliPath() {
    return OBSFORGE_BINARY_DIR "/cli/obsforge-cli";
}

inline ProgramRun runProgram(const std::vector<std::string>& args,
                             const ProgramOptions& options = {}) {
    namespace fs = std::filesystem;
    const fs::path outPath = test::processTempPath("obsforge-run-out");
    const fs::path errPath = test::processTempPath("obsforge-run-err");
    ProgramRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);
        if (options.fileSizeLimit >= 0) {
            rlimit limit{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    bool signalled = options.signal == 0;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!signalled && elapsed >= options.signalAfter &&
            (!options.signalWhen || options.signalWhen())) {
            kill(child, options.signal);
            signalled = true;
        }
        if (elapsed > options.timeLimit) {
            run.timedOut = true;
            kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        run.killedBySignal = true;
        run.status = 128 + WTERMSIG(status);
    }
    run.out = test::readFileBytes(outPath);
    run.err = test::readFileBytes(errPath);
    std::error_code ignored;
    fs::remove(outPath, ignored);
    fs::remove(errPath, ignored);
    return run;
}

}  // namespace obsforge::e2e
