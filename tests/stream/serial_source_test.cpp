// serial: sources through a pseudo-terminal pair: the test writes to the
// master as a receiver would to the line, the source reads the other end
// through a link that stands for the device name (re-pointed when a
// "USB adapter" comes back).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "stream/byte_source.h"
#include "tests/stream/stream_test_support.h"
#include "tests/support/test_files.h"

namespace obsforge::stream {
namespace {

using namespace test;

// The master end of a new pseudo-terminal, and the name of its other end.
int openPseudoTerminal(std::string* line) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    *line = ptsname(master);
    return master;
}

void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

std::unique_ptr<ByteSource> open(const std::string& text, SourceOptions options) {
    std::string error;
    std::unique_ptr<ByteSource> source = openSource(text, std::move(options), error);
    EXPECT_TRUE(source) << error;
    return source;
}

TEST(SerialSource, ReadsEveryByteValueRawAt8N1) {
    obsforge::test::TempDir dir;
    std::string line;
    const int master = openPseudoTerminal(&line);
    ASSERT_GE(master, 0);
    std::filesystem::create_symlink(line, dir.path() + "ttyUSB0");
    EventLog events;
    auto source = open("serial:" + dir.path() + "ttyUSB0:9600", quickOptions(events));
    EXPECT_EQ(readUntil(*source, 1, 0.1).bytes, "");  // opens the line
    ASSERT_TRUE(source->connected()) << events.text();
    EXPECT_TRUE(events.has(Kind::Connected, "ttyUSB0 at 9600 baud")) << events.text();

    // The settings the line got: raw, 8 bits, no parity, one stop bit, no flow
    // control, the modem lines ignored, the rate asked for.
    const int probe = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    ASSERT_EQ(tcgetattr(probe, &settings), 0);
    ::close(probe);
    EXPECT_EQ(cfgetispeed(&settings), speed_t(B9600));
    EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);

    // Every byte value, control characters (CR, ^C, ^D, XON, XOFF) included,
    // comes through unchanged.
    Bytes all;
    for (int i = 0; i < 256; ++i) all += char(i);
    all += "\r\n\x03\x04\x11\x13";
    writeAll(master, all);
    EXPECT_EQ(readUntil(*source, all.size()).bytes, all);
    ::close(master);
}

TEST(SerialSource, AVanishedLineIsOpenedAgainWhenItComesBack) {
    obsforge::test::TempDir dir;
    std::string line;
    int master = openPseudoTerminal(&line);
    ASSERT_GE(master, 0);
    const std::string device = dir.path() + "ttyACM0";
    std::filesystem::create_symlink(line, device);
    EventLog events;
    auto source = open("serial:" + device, quickOptions(events));
    EXPECT_EQ(source->description(), "serial:" + device + ":115200");
    readUntil(*source, 1, 0.1);
    writeAll(master, "before|");
    EXPECT_EQ(readUntil(*source, 7).bytes, "before|");

    // Unplugged: the line hangs up and the device name leads nowhere for a while.
    ::close(master);
    std::filesystem::remove(device);
    const Drained gone = readUntil(*source, 1, 0.5);
    EXPECT_EQ(gone.bytes, "");
    EXPECT_FALSE(gone.ended);
    EXPECT_FALSE(source->connected());
    EXPECT_EQ(events.count(Kind::Disconnected), 1) << events.text();
    EXPECT_TRUE(events.has(Kind::Failed, "No such file")) << events.text();
    // Retried with growing delays, not in a spin.
    EXPECT_LT(events.count(Kind::Failed), 10) << events.text();

    // Plugged in again.
    master = openPseudoTerminal(&line);
    ASSERT_GE(master, 0);
    std::filesystem::create_symlink(line, device);
    readUntil(*source, 1, 0.5);
    ASSERT_TRUE(source->connected()) << events.text();
    writeAll(master, "after|");
    EXPECT_EQ(readUntil(*source, 6).bytes, "after|");
    EXPECT_EQ(events.count(Kind::Connected), 2) << events.text();
    ::close(master);
}

TEST(SerialSource, WhatIsNoSerialLineFailsAndWithOnceEnds) {
    obsforge::test::TempDir dir;
    struct Case {
        std::string device;
        const char* error;
    };
    const Case cases[] = {
        {"/dev/null", "not a serial line"},
        {dir.path() + "absent", "No such file"},
    };
    for (const Case& c : cases) {
        EventLog events;
        auto source = open("serial:" + c.device, quickOptions(events, true));
        EXPECT_TRUE(readToEnd(*source, 2).ended) << c.device;
        EXPECT_TRUE(events.has(Kind::Failed, c.error)) << c.device << ": " << events.text();
    }
}

}  // namespace
}  // namespace obsforge::stream
