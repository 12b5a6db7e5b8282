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
#include "tests/support/simulator_process.h"
#include "tests/support/test_files.h"
#include "tools/simulator/simulator.h"

namespace obsforge::stream {
namespace {

using namespace test;
using obsforge::test::SimulatorProcess;

// Each case runs the simulator as its own process with fault options and compares every byte the
// source read with the file in which the simulator recorded what it delivered.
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
        // args.end() - 1 points at "--delivered-bytes", so the report path goes right after
        // "--delivered", and the push below puts the data file after "--delivered-bytes".
        args.insert(args.end() - 1, dir.path() + "report.txt");
        args.push_back(dir.path() + "sent.dat");
        SimulatorProcess simulator(args);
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
        // Short reads of 0.05 s keep checking whether the simulator has exited. The read after the
        // loop, with no byte limit and 0.5 s, then collects what was still in transit.
        while (!simulator.exited() && std::chrono::steady_clock::now() < limit)
            received += readUntil(*source, 1, 0.05).bytes;
        received += readUntil(*source, SIZE_MAX, 0.5).bytes;
        ASSERT_TRUE(simulator.exited()) << c.name;
        EXPECT_EQ(simulator.status(), 0) << c.name;

        const std::string sent = obsforge::test::readFileBytes(dir.path() + "sent.dat");
        // More than 20000 delivered bytes means the stream ran long enough for the closes and
        // stalls to take effect.
        EXPECT_GT(sent.size(), 20000u) << c.name;
        // Comparing with == instead of EXPECT_EQ keeps a mismatch message to the two sizes instead
        // of both buffers.
        EXPECT_TRUE(received == sent)
            << c.name << ": " << received.size() << " bytes read, " << sent.size() << " delivered";
        simulator::DeliveryRecord record;
        ASSERT_TRUE(simulator::parseReport(obsforge::test::readFileBytes(dir.path() + "report.txt"),
                                           record));
        // At least three connections shows closes happened. The equal Connected count shows the
        // source reconnected once for each connection the simulator recorded.
        EXPECT_GE(record.connections.size(), 3u) << c.name;
        EXPECT_EQ(size_t(events.count(Kind::Connected)), record.connections.size())
            << c.name << "\n"
            << events.text();
        // The stall outlasts the 0.4 s idle limit, so the source must give up on the quiet
        // connection with this message.
        EXPECT_TRUE(events.has(Kind::Failed, "no data for 0.4 s")) << c.name << "\n"
                                                                   << events.text();
    }
}

}  // namespace
}  // namespace obsforge::stream
