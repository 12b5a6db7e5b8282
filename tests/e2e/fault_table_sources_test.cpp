// Where a recording's bytes come from, tried as a station runs it: a receiver
// that dials the recorder and reconnects at once, a followed file rotated or
// truncated while the recorder was down, a stream slower than the silence
// that counts as a failure. Every recorded file must equal convert's of the
// bytes delivered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/e2e/fault_table.h"

namespace obsforge {
namespace {

// A port nobody listens on now (bound by the system's choice, then let go).
int freeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The recorder's fixture under a suite name of this file's own: the fixtures
// live in an unnamed namespace, so a suite must not span files.
class SourceFaults : public RecordFaults {};

// The operator lines of one kind in a --json run.
int eventCount(const std::string& lines, const std::string& name) {
    int count = 0;
    std::istringstream stream(lines);
    for (std::string line; std::getline(stream, line);) {
        const Json event = Json::parse(line, nullptr, false);
        count += event.is_object() && event["event"] == name;
    }
    return count;
}

// A receiver that dials a listening recorder and, cut six times, reconnects
// at once: each new connection replaces the old one after what the old one
// still held was read, so nothing it sent is lost.
TEST_F(SourceFaults, AReceiverThatReconnectsAtOnceLosesNothing) {
    Scenario scenario = minuteScenario(41);
    scenario.durationSeconds = 3 * 3600;
    scenario.intervalSeconds = 30;
    writeLog(in("site.dat"), scenario);
    const std::string port = std::to_string(freeLoopbackPort());
    e2e::BackgroundProcess recorder(
        record({"tcp-listen://127.0.0.1:" + port, "--allow", "127.0.0.0/8", "--status",
                in("status.json"), "--json"}),
        in("rec.out"), in("rec.err"));
    ASSERT_TRUE(e2e::BackgroundProcess::waitFor(
        [&] { return recorder.err().find("\"started\"") != std::string::npos; }, 30))
        << recorder.err();
    e2e::BackgroundProcess simulator(
        {e2e::simulatorPath(), in("site.dat"), "--connect", "127.0.0.1:" + port, "--speed", "7200",
         "--close-random", "6", "--seed", "9", "--time-limit", "60", "--delivered-bytes",
         in("sent.dat")},
        in("sim.out"), in("sim.err"));
    ASSERT_EQ(simulator.finish(60), 0) << simulator.err();
    EXPECT_TRUE(receivedAll(in("status.json"), in("sent.dat")));
    recorder.signal(SIGTERM);
    ASSERT_EQ(recorder.finish(), 0) << recorder.err();
    EXPECT_EQ(eventCount(recorder.err(), "connected"), 7) << recorder.err();
    EXPECT_EQ(eventCount(recorder.err(), "connection-refused"), 0) << recorder.err();
    ASSERT_EQ(runProgram(record({"--finish"})).status, 0);
    expectFilesOfConvert(in("sent.dat"), {"--period", "1h"});
}

// A followed file rotated while the recorder was down: the tail written to
// the old file before the rename is read (found by its identity beside the
// path), then the new file. A copytruncate while down, the new content grown
// past the kept offset, is said, and the new content is read from its start.
TEST_F(SourceFaults, AFileRotatedOrTruncatedWhileTheRecorderWasDownLosesNothing) {
    struct Case {
        const char* name;
        bool truncate;  // copytruncate instead of a rename
        const char* said;
    };
    for (const Case& c : {Case{"rotated", false, "live.dat.1"},
                          Case{"truncated", true, "was truncated while recording was stopped"}}) {
        SCOPED_TRACE(c.name);
        for (const std::string& path :
             {out(), in("status.json"), in("live.dat.1"), (root_ / "reference").string()})
            fs::remove_all(path);
        fs::create_directories(out());
        Scenario scenario = minuteScenario(42);
        scenario.durationSeconds = 2 * 3600;
        scenario.intervalSeconds = 30;
        const std::vector<uint8_t> stream = generateLog(scenario).bytes;
        const size_t first = stream.size() / 3, second = stream.size() / 2;
        const std::string live = in("live.dat");
        writeBytes(live, {stream.begin(), stream.begin() + long(first)});
        e2e::BackgroundProcess recorder(
            record({"file:" + live, "--status", in("status.json"), "--json"}), in("rec.out"),
            in("rec.err"));
        ASSERT_TRUE(receivedAll(in("status.json"), live)) << recorder.err();
        recorder.signal(SIGTERM);
        ASSERT_EQ(recorder.finish(), 0) << recorder.err();

        if (!c.truncate) {
            // Written after the recorder stopped, then rotated away.
            writeBytes(live, {stream.begin() + long(first), stream.begin() + long(second)}, true);
            fs::rename(live, live + ".1");
            writeBytes(live, {stream.begin() + long(second), stream.end()});
        } else {
            // The old content copied away, the file emptied, and the writer
            // going on into it from its start: past the offset kept by now.
            writeBytes(live, {stream.begin() + long(first), stream.end()});
            ASSERT_GT(stream.size() - first, first);
        }
        writeBytes(in("delivered.dat"), stream);
        const ProgramRun again = runProgram(record({"file:" + live, "--once"}));
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.err.find(c.said), std::string::npos) << again.err;
        expectFilesOfConvert(in("delivered.dat"), {"--period", "1h"});
    }
}

// A 60 s stream (two wall seconds between epochs here) under a silence limit
// of one second: once the stream's interval is known the limit grows to four
// intervals, so the connection is let go at most once, before that.
TEST_F(SourceFaults, ASlowStreamIsNotDroppedAfterEveryEpoch) {
    Scenario scenario = minuteScenario(44);
    scenario.durationSeconds = 12 * 60;
    scenario.intervalSeconds = 60;
    writeLog(in("slow.dat"), scenario);
    e2e::BackgroundProcess simulator({e2e::simulatorPath(), in("slow.dat"), "--speed", "30",
                                      "--time-limit", "60", "--delivered-bytes", in("sent.dat")},
                                     in("sim.out"), in("sim.err"));
    const int port = e2e::simulatorPort(simulator);
    ASSERT_GT(port, 0) << simulator.err();
    e2e::BackgroundProcess recorder(
        record({"tcp://127.0.0.1:" + std::to_string(port), "--silence-timeout", "1",
                "--reconnect-delay", "0.2,1", "--status", in("status.json"), "--json"}),
        in("rec.out"), in("rec.err"));
    ASSERT_EQ(simulator.finish(60), 0) << simulator.err();
    EXPECT_TRUE(receivedAll(in("status.json"), in("sent.dat")));
    recorder.signal(SIGTERM);
    ASSERT_EQ(recorder.finish(), 0) << recorder.err();
    EXPECT_LE(eventCount(recorder.err(), "connected"), 2) << recorder.err();
    ASSERT_EQ(runProgram(record({"--finish"})).status, 0);
    expectFilesOfConvert(in("sent.dat"), {"--period", "1h"});
}

}  // namespace
}  // namespace obsforge
