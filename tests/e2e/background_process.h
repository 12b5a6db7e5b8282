#pragma once

// A program of the build tree running beside the test (a recorder, the
// receiver simulator): its output goes to files the test reads while it runs,
// it can be signalled, and it never outlives the test.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"

namespace obsforge::e2e {

inline std::string simulatorPath() {
    return OBSFORGE_BINARY_DIR "/tools/simulator/obsforge-simulator";
}

class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string>& args, std::string outPath,
                      std::string errPath)
        : outPath_(std::move(outPath)), errPath_(std::move(errPath)) {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            dup2(out, 1);
            dup2(err, 2);
            dup2(in, 0);
            std::vector<char*> argv;
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~BackgroundProcess() {
        if (pid_ > 0 && status_ < -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    std::string out() const { return test::readFileBytes(outPath_); }
    std::string err() const { return test::readFileBytes(errPath_); }
    void signal(int number) const { kill(pid_, number); }
    bool running() {
        poll();
        return status_ < -1;
    }
    // Waits until `condition` holds, up to `seconds`; false when it never did.
    static bool waitFor(const std::function<bool()>& condition, double seconds) {
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Waits for the end: the exit status (128 + signal for a signal), -1 when
    // it is still running after `seconds` (then it is killed).
    int finish(double seconds = 60) {
        if (!waitFor([this] { return !running(); }, seconds)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = -1;
        }
        return status_;
    }

  private:
    void poll() {
        if (status_ >= -1) return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    int status_ = -2;  // -2: running
};

// The simulator's port from its first line ("listening 127.0.0.1:PORT"), 0 when
// none came within 30 s.
inline int simulatorPort(const BackgroundProcess& simulator) {
    int port = 0;
    BackgroundProcess::waitFor(
        [&] {
            const std::string out = simulator.out();
            const size_t end = out.find('\n');
            if (end == std::string::npos) return false;
            if (out.rfind("listening 127.0.0.1:", 0) == 0)
                port = std::stoi(out.substr(out.rfind(':', end) + 1));
            return true;
        },
        30);
    return port;
}

}  // namespace obsforge::e2e
