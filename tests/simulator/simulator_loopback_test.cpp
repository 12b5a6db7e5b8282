// The simulator program itself, serving a short generated log on loopback to a
// tiny client in the test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simulator_process.h"
#include "tests/support/test_files.h"
#include "tools/log_generator.h"
#include "tools/simulator/simulator.h"

namespace obsforge::simulator {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

using test::SimulatorProcess;

// One connection's bytes up to the server's close (or until it has been quiet
// for `quietSeconds`), or nothing when no server listens.
std::optional<Bytes> receiveOnce(int port, int quietSeconds = 20) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return std::nullopt;
    }
    timeval timeout{quietSeconds, 0};  // a server that goes quiet never hangs the test
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Bytes bytes;
    uint8_t buffer[65536];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(s);
    return bytes;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

GeneratedLog writeLog(const std::string& path, double seconds) {
    Scenario scenario;
    scenario.durationSeconds = seconds;
    scenario.seed = 11;
    GeneratedLog log = generateLog(scenario);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(log.bytes.data()), std::streamsize(log.bytes.size()));
    return log;
}

// The report part of the output: everything after the first line.
DeliveryRecord reportOf(const std::string& out) {
    DeliveryRecord record;
    EXPECT_TRUE(parseReport(out.substr(out.find('\n') + 1), record)) << out;
    return record;
}

TEST(SimulatorLoopback, ClosesAfterBytesAndResumesWhereItStopped) {
    test::TempDir dir;
    const GeneratedLog log = writeLog(dir.path() + "site.dat", 30);
    const int64_t size = int64_t(log.bytes.size());
    const int64_t share = size / 4 + 17;
    SimulatorProcess simulator({dir.path() + "site.dat", "--speed", "0", "--close-after",
                                std::to_string(share), "--time-limit", "60", "--delivered-bytes",
                                dir.path() + "sent.dat"});
    const int port = simulator.port();
    ASSERT_GT(port, 0);
    Bytes received;
    int connections = 0;
    while (const std::optional<Bytes> piece = receiveOnce(port)) {
        if (piece->empty()) continue;  // a late connect the exiting server never took
        ++connections;
        EXPECT_LE(int64_t(piece->size()), share);
        received.insert(received.end(), piece->begin(), piece->end());
    }
    std::string out;
    ASSERT_EQ(simulator.finish(&out), 0) << out;
    EXPECT_EQ(received, log.bytes);
    EXPECT_EQ(readFile(dir.path() + "sent.dat"), log.bytes);

    const DeliveryRecord record = reportOf(out);
    EXPECT_EQ(record.logSize, size);
    EXPECT_EQ(record.delivered, (std::vector<ByteRange>{{0, size}}));
    EXPECT_TRUE(record.lost.empty());
    EXPECT_EQ(record.ending, "complete");
    ASSERT_EQ(int(record.connections.size()), 4);
    EXPECT_EQ(connections, 4);
    for (size_t i = 0; i < record.connections.size(); ++i) {
        const ConnectionRecord& c = record.connections[i];
        EXPECT_EQ(c.start, int64_t(i) * share);
        EXPECT_EQ(c.end, std::min(size, c.start + share));
        EXPECT_EQ(c.bytes, c.end - c.start);
        EXPECT_EQ(c.ending, i + 1 < record.connections.size() ? "close-after" : "complete");
    }
}

// Paced at 10x, the connection closes inside epoch 10's measurement frame and
// the client comes back half a second later: what the paced clock passed
// meanwhile is lost, exactly the reported range, and nothing else.
TEST(SimulatorLoopback, ResumeFromNowLosesExactlyTheReportedRange) {
    test::TempDir dir;
    const GeneratedLog log = writeLog(dir.path() + "site.dat", 60);
    const int64_t size = int64_t(log.bytes.size());
    const std::vector<EpochFrame> frames = findEpochFrames(log.bytes);
    ASSERT_EQ(frames.size(), 60u);
    const int64_t closeAt = frames[10].offset + 40;
    SimulatorProcess simulator({dir.path() + "site.dat", "--speed", "10", "--close-at",
                                std::to_string(closeAt), "--resume", "now", "--time-limit", "60",
                                "--delivered", dir.path() + "report.txt", "--delivered-bytes",
                                dir.path() + "sent.dat"});
    const int port = simulator.port();
    ASSERT_GT(port, 0);
    const auto start = Clock::now();
    const std::optional<Bytes> first = receiveOnce(port);
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::optional<Bytes> second = receiveOnce(port);
    ASSERT_TRUE(second);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string out;
    ASSERT_EQ(simulator.finish(&out), 0) << out;

    DeliveryRecord record;
    ASSERT_TRUE(parseReport(test::readFileBytes(dir.path() + "report.txt"), record));
    ASSERT_EQ(record.lost.size(), 1u);
    const ByteRange lost = record.lost[0];
    EXPECT_EQ(lost.start, closeAt);
    // It ends where a later epoch begins (or at the log's end): half a second
    // at 10x is five epochs, so at least the interrupted one and the next go.
    bool onEpoch = lost.end == size;
    for (const EpochFrame& f : frames) onEpoch = onEpoch || f.offset == lost.end;
    EXPECT_TRUE(onEpoch) << lost.end;
    EXPECT_GT(lost.end, frames[11].offset);
    EXPECT_EQ(record.delivered, (std::vector<ByteRange>{{0, lost.start}, {lost.end, size}}));

    Bytes expected(log.bytes.begin(), log.bytes.begin() + lost.start);
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(*second, Bytes(log.bytes.begin() + lost.end, log.bytes.end()));
    expected.insert(expected.end(), log.bytes.begin() + lost.end, log.bytes.end());
    EXPECT_EQ(readFile(dir.path() + "sent.dat"), expected);
    // Paced, not poured: the 59 s from the first to the last epoch take about 6 s.
    EXPECT_GE(seconds, 59.0 / 10 * 0.95);
}

// A client that gives up during a long stall (as a recorder does after a
// silence) gets the rest on its next connection: the stall is not met again.
TEST(SimulatorLoopback, AStallHappensOnceEvenWhenTheClientGivesUp) {
    test::TempDir dir;
    const GeneratedLog log = writeLog(dir.path() + "site.dat", 10);
    SimulatorProcess simulator(
        {dir.path() + "site.dat", "--speed", "0", "--stall", "2000,40", "--time-limit", "30"});
    const int port = simulator.port();
    ASSERT_GT(port, 0);
    const std::optional<Bytes> first = receiveOnce(port, 1);
    const std::optional<Bytes> second = receiveOnce(port);
    ASSERT_TRUE(first && second);
    std::string out;
    ASSERT_EQ(simulator.finish(&out), 0) << out;
    EXPECT_EQ(first->size(), 2000u);
    Bytes received = *first;
    received.insert(received.end(), second->begin(), second->end());
    EXPECT_EQ(received, log.bytes);
    const DeliveryRecord record = reportOf(out);
    ASSERT_EQ(record.connections.size(), 2u);
    EXPECT_EQ(record.connections[0].ending, "peer-closed");
    EXPECT_EQ(record.ending, "complete");
}

TEST(SimulatorLoopback, DroppedAndCorruptedRangesAreReported) {
    test::TempDir dir;
    const GeneratedLog log = writeLog(dir.path() + "site.dat", 10);
    const int64_t size = int64_t(log.bytes.size());
    SimulatorProcess simulator({dir.path() + "site.dat", "--speed", "0", "--drop", "1000,1500",
                                "--corrupt", "3000,3004", "--stall", "2000,0.2", "--time-limit",
                                "60"});
    const int port = simulator.port();
    ASSERT_GT(port, 0);
    const std::optional<Bytes> received = receiveOnce(port);
    ASSERT_TRUE(received);
    std::string out;
    ASSERT_EQ(simulator.finish(&out), 0) << out;
    Bytes expected = log.bytes;
    for (int64_t at = 3000; at < 3004; ++at) expected[size_t(at)] ^= 0xFF;
    expected.erase(expected.begin() + 1000, expected.begin() + 1500);
    EXPECT_EQ(*received, expected);
    const DeliveryRecord record = reportOf(out);
    EXPECT_EQ(record.delivered, (std::vector<ByteRange>{{0, 1000}, {1500, size}}));
    EXPECT_EQ(record.dropped, (std::vector<ByteRange>{{1000, 1500}}));
    EXPECT_EQ(record.corrupted, (std::vector<ByteRange>{{3000, 3004}}));
}

// A receiver that pushes its stream: the simulator connects to the test's
// listening socket, and again after its planned close.
TEST(SimulatorLoopback, ConnectsOutAndAgainAfterAClose) {
    test::TempDir dir;
    const GeneratedLog log = writeLog(dir.path() + "site.dat", 10);
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string peer = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    SimulatorProcess simulator({dir.path() + "site.dat", "--connect", peer, "--speed", "0",
                                "--close-at", "5000", "--time-limit", "60"});
    Bytes received;
    for (int connection = 0; connection < 2; ++connection) {
        pollfd watch{listening, POLLIN, 0};
        ASSERT_EQ(poll(&watch, 1, 20000), 1);
        const int s = accept(listening, nullptr, nullptr);
        uint8_t buffer[65536];
        ssize_t n;
        size_t before = received.size();
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
            received.insert(received.end(), buffer, buffer + n);
        ::close(s);
        if (connection == 0) {
            EXPECT_EQ(received.size() - before, 5000u);
        }
    }
    ::close(listening);
    std::string out;
    ASSERT_EQ(simulator.finish(&out), 0) << out;
    EXPECT_EQ(out.rfind("connecting " + peer + "\n", 0), 0u) << out;
    EXPECT_EQ(received, log.bytes);
    const DeliveryRecord record = reportOf(out);
    ASSERT_EQ(record.connections.size(), 2u);
    EXPECT_EQ(record.connections[0].ending, "fault-close");
    EXPECT_EQ(record.ending, "complete");
}

TEST(SimulatorLoopback, StopsByItselfAndRefusesBadOptions) {
    test::TempDir dir;
    writeLog(dir.path() + "site.dat", 10);
    {
        // Nobody connects: the time limit ends it, with nothing delivered.
        SimulatorProcess idle({dir.path() + "site.dat", "--time-limit", "0.3"});
        std::string out;
        ASSERT_EQ(idle.finish(&out), 0);
        EXPECT_NE(out.find("\nend time-limit\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("delivered"), std::string::npos) << out;
    }
    {
        // A termination request ends it with its report.
        SimulatorProcess waiting({dir.path() + "site.dat", "--time-limit", "60"});
        ASSERT_GT(waiting.port(), 0);  // printed once the handlers are in place
        waiting.signal(SIGTERM);
        std::string out;
        ASSERT_EQ(waiting.finish(&out), 0);
        EXPECT_NE(out.find("\nend signal\n"), std::string::npos) << out;
    }
    const std::vector<std::vector<std::string>> bad{
        {"--speed", "-1"}, {"--resume", "later"}, {"--close-at", "99999999"},
        {"--drop", "5,3"}, {"--stall", "100"},    {"--max-connections", "0"},
        {"--listen"},      {"--frobnicate"},
    };
    for (std::vector<std::string> args : bad) {
        args.insert(args.begin(), dir.path() + "site.dat");
        SimulatorProcess simulator(args);
        std::string out;
        EXPECT_EQ(simulator.finish(&out), 2) << args[1];
        EXPECT_EQ(out, "") << args[1];
    }
    SimulatorProcess missing({dir.path() + "absent.dat", "--time-limit", "1"});
    std::string out;
    EXPECT_EQ(missing.finish(&out), 1);
}

}  // namespace
}  // namespace obsforge::simulator
