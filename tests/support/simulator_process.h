#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace obsforge::test {

// The simulator as a child process; its standard output comes through a pipe,
// so the test reads the port from the first line while it runs.
class SimulatorProcess {
  public:
    explicit SimulatorProcess(std::vector<std::string> args) {
        args.insert(args.begin(), OBSFORGE_BINARY_DIR "/tools/simulator/obsforge-simulator");
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(out[1]);
        output_ = out[0];
    }
    ~SimulatorProcess() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }

    // The port of the "listening ADDRESS:PORT" line, 0 if none came.
    int port() {
        while (text_.find('\n') == std::string::npos && readSome()) {
        }
        const size_t end = text_.find('\n');
        const size_t colon = text_.rfind(':', end);
        if (end == std::string::npos || text_.rfind("listening 127.0.0.1:", 0) != 0) return 0;
        return std::stoi(text_.substr(colon + 1, end - colon - 1));
    }
    void signal(int number) { kill(pid_, number); }
    // Whether it has exited, without waiting; its exit status is then status().
    bool exited() {
        if (finished_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        finished_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    int status() const { return status_; }
    // Waits for the program to end: its exit status (-1 after the 60 s limit)
    // and everything it printed.
    int finish(std::string* out) {
        while (readSome()) {
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!exited()) {
            if (std::chrono::steady_clock::now() > limit) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        *out = text_;
        return status_;
    }

  private:
    // Reads what is there within 60 s; false at the end of the output.
    bool readSome() {
        pollfd watch{output_, POLLIN, 0};
        if (poll(&watch, 1, 60000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        text_.append(buffer, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    bool finished_ = false;
    int status_ = -1;
    std::string text_;
};

}  // namespace obsforge::test
