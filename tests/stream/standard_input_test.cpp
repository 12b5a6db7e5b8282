// "-": standard input, here a pipe on a child process's descriptor 0. Its end
// ends the source whether or not `once` was asked for.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "stream/byte_source.h"
#include "tests/stream/stream_test_support.h"

namespace obsforge::stream {
namespace {

// Runs a "-" source in a child whose standard input is the read end of a pipe
// and sends back, through another pipe, what it read and how it ended:
// "D<bytes>" per Data, "q" per quiet read, "E" at the end.
struct Child {
    pid_t pid = -1;
    int input = -1;   // what the child reads as standard input
    int output = -1;  // its report
};

Child startReader() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // never outlives the test
        dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        std::string error;
        auto source = openSource("-", SourceOptions{}, error);
        if (!source) _exit(3);
        uint8_t buffer[64];
        for (;;) {
            const ReadOutcome outcome = source->read(buffer, 30);
            std::string report;
            if (outcome.kind == ReadOutcome::Kind::Data)
                report = "D" + std::string(reinterpret_cast<char*>(buffer), outcome.count);
            else if (outcome.kind == ReadOutcome::Kind::Quiet)
                report = "q";
            else
                report = source->connected() ? "E+" : "E";
            if (write(out[1], report.data(), report.size()) < 0) _exit(4);
            if (outcome.kind == ReadOutcome::Kind::Ended) _exit(0);
        }
    }
    ::close(in[0]);
    ::close(out[1]);
    return {pid, in[1], out[0]};
}

std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

TEST(StandardInputSource, ReadsWhatComesAndEndsAtTheEnd) {
    Child child = startReader();
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(write(child.input, "first", 5), 5);
    usleep(150000);
    ASSERT_EQ(write(child.input, "second", 6), 6);
    usleep(100000);
    ::close(child.input);
    const std::string report = readAll(child.output);
    ::close(child.output);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    // The bytes in order, quiet reads while the pipe had nothing, then the end.
    std::string bytes;
    size_t at = 0;
    while ((at = report.find('D', at)) != std::string::npos) {
        const size_t next = report.find_first_of("qE", at);
        bytes += report.substr(at + 1, next - at - 1);
        at = next;
    }
    EXPECT_EQ(bytes, "firstsecond") << report;
    EXPECT_NE(report.find("q"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("E")) << report;  // and not connected after it
}

}  // namespace
}  // namespace obsforge::stream
