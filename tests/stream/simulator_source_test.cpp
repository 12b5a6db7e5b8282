// tcp:// against the receiver simulator, with closes and stalls put in: the
// bytes the source hands on are exactly the bytes the simulator delivered.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stream/byte_source.h"
#include "tests/stream/stream_test_support.h"
#include "tests/support/test_files.h"
#include "tools/simulator/simulator.h"

namespace obsforge::stream {
namespace {

using namespace test;

// The simulator as a child; its first line of output names the port.
class Simulator {
  public:
    explicit Simulator(std::vector<std::string> args) {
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
    ~Simulator() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    // The port of the "listening 127.0.0.1:PORT" line; 0 when none came.
    int port() {
        std::string line;
        char c;
        pollfd watch{output_, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&watch, 1, 20000) > 0 &&
               ::read(output_, &c, 1) == 1)
            line += c;
        const std::string prefix = "listening 127.0.0.1:";
        return line.starts_with(prefix) ? std::atoi(line.c_str() + prefix.size()) : 0;
    }
    // Whether it has exited (with status 0).
    bool exited() {
        if (finished_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        finished_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    int status() const { return status_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool finished_ = false;
    int status_ = -1;
};

TEST(SourceAgainstSimulator, ReadsExactlyWhatWasDeliveredAcrossClosesAndStalls) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        {"closes and a stall, resumed where it stopped",
         {"--duration", "120", "--speed", "0", "--close-after", "40000", "--stall", "30000,1"}},
        {"paced, random closes and a stall, resumed from now",
         {"--duration", "60", "--speed", "40", "--close-random", "3", "--resume", "now", "--stall",
          "20000,1", "--seed", "5"}},
    };
    for (const Case& c : cases) {
        obsforge::test::TempDir dir;
        std::vector<std::string> args = c.faults;
        for (const char* a : {"--time-limit", "60", "--delivered", "--delivered-bytes"})
            args.push_back(a);
        args.insert(args.end() - 1, dir.path() + "report.txt");
        args.push_back(dir.path() + "sent.dat");
        Simulator simulator(args);
        const int port = simulator.port();
        ASSERT_GT(port, 0) << c.name;

        EventLog events;
        SourceOptions options = quickOptions(events);
        options.idleSeconds = 0.4;  // shorter than the stall
        std::string error;
        auto source = openSource("tcp://127.0.0.1:" + std::to_string(port), options, error);
        ASSERT_TRUE(source) << error;
        // Until the simulator is done, then what is still on its way.
        Bytes received;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!simulator.exited() && std::chrono::steady_clock::now() < limit)
            received += readUntil(*source, 1, 0.05).bytes;
        received += readUntil(*source, SIZE_MAX, 0.5).bytes;
        ASSERT_TRUE(simulator.exited()) << c.name;
        EXPECT_EQ(simulator.status(), 0) << c.name;

        const std::string sent = obsforge::test::readFileBytes(dir.path() + "sent.dat");
        EXPECT_GT(sent.size(), 20000u) << c.name;
        EXPECT_TRUE(received == sent)
            << c.name << ": " << received.size() << " bytes read, " << sent.size() << " delivered";
        simulator::DeliveryRecord record;
        ASSERT_TRUE(simulator::parseReport(obsforge::test::readFileBytes(dir.path() + "report.txt"),
                                           record));
        EXPECT_GE(record.connections.size(), 3u) << c.name;
        EXPECT_EQ(size_t(events.count(Kind::Connected)), record.connections.size())
            << c.name << "\n"
            << events.text();
        EXPECT_TRUE(events.has(Kind::Failed, "no data for 0.4 s")) << c.name << "\n"
                                                                   << events.text();
    }
}

}  // namespace
}  // namespace obsforge::stream
