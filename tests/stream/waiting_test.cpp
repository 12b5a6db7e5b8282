// While nothing comes, every kind of source rests in the system's wait: a
// read that spun instead would burn a core for as long as a station is down.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "stream/byte_source.h"
#include "tests/stream/loopback.h"
#include "tests/stream/stream_test_support.h"
#include "tests/support/test_files.h"

namespace obsforge::stream {
namespace {

using namespace test;

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(SourcesWhileWaiting, UseNoProcessorTime) {
    obsforge::test::TempDir dir;
    std::ofstream(dir.path() + "still.dat") << "nothing more comes";
    int idlePort = 0;
    const int idleListener = listenLoopback(&idlePort);  // accepts in its queue, never sends
    const std::vector<std::string> texts = {
        "file:" + dir.path() + "still.dat",
        "file:" + dir.path() + "absent.dat",
        "tcp://127.0.0.1:" + std::to_string(freePort()),
        "tcp://127.0.0.1:" + std::to_string(idlePort),
        "tcp-listen://" + std::to_string(freePort()),
        "serial:" + dir.path() + "absent-tty",
    };
    for (const std::string& text : texts) {
        EventLog events;
        SourceOptions options = quickOptions(events);
        options.idleSeconds = 60;
        std::string error;
        auto source = openSource(text, options, error);
        ASSERT_TRUE(source) << error;
        readUntil(*source, SIZE_MAX, 0.1);  // past the first bytes and attempts
        const double before = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const Drained drained = readUntil(*source, SIZE_MAX, 0.6, 4096, 100);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(drained.bytes, "") << text;
        EXPECT_GE(wall, 0.5) << text;
        // A spinning read would use about as much processor time as wall time.
        EXPECT_LT(threadCpuSeconds() - before, 0.06) << text;
    }
    ::close(idleListener);
}

}  // namespace
}  // namespace obsforge::stream
