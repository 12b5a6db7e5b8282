// Source texts as users write them: what each names, and a clear message for
// the ones that name nothing.

#include "stream/source_text.h"

#include <gtest/gtest.h>

#include "stream/byte_source.h"

namespace obsforge::stream {
namespace {

using K = SourceAddress::Kind;

// Each case gives every field of the parsed address; for kinds that do not use a field the
// expected value is empty or 0.
TEST(SourceText, NamesEachKindOfSource) {
    struct Case {
        const char* text;
        K kind;
        const char* host;
        int port;
        const char* path;
        int baud;
    };
    const Case cases[] = {
        {"-", K::StandardInput, "", 0, "", 0},
        {"file:/var/log/receiver.dat", K::File, "", 0, "/var/log/receiver.dat", 0},
        {"file:relative/stream.dat", K::File, "", 0, "relative/stream.dat", 0},
        {"tcp://receiver.example.org:5017", K::TcpConnect, "receiver.example.org", 5017, "", 0},
        {"tcp://192.168.1.20:1", K::TcpConnect, "192.168.1.20", 1, "", 0},
        {"tcp://[fe80::1%eth0]:65535", K::TcpConnect, "fe80::1%eth0", 65535, "", 0},
        {"tcp-listen://:6000", K::TcpListen, "127.0.0.1", 6000, "", 0},
        {"tcp-listen://6000", K::TcpListen, "127.0.0.1", 6000, "", 0},
        {"tcp-listen://0.0.0.0:6000", K::TcpListen, "0.0.0.0", 6000, "", 0},
        {"tcp-listen://[::]:6000", K::TcpListen, "::", 6000, "", 0},
        {"serial:/dev/ttyUSB0", K::Serial, "", 0, "/dev/ttyUSB0", 115200},
        {"serial:/dev/ttyS1:9600", K::Serial, "", 0, "/dev/ttyS1", 9600},
        {"serial:/dev/ttyACM0:921600", K::Serial, "", 0, "/dev/ttyACM0", 921600},
        // A device path with colons of its own: the last part is no baud.
        {"serial:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", K::Serial, "", 0,
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", 115200},
    };
    for (const Case& c : cases) {
        std::string error;
        // parseSourceText returns an empty optional on failure and writes the reason into `error`,
        // which the assertion prints.
        const std::optional<SourceAddress> address = parseSourceText(c.text, error);
        ASSERT_TRUE(address) << c.text << ": " << error;
        EXPECT_EQ(address->kind, c.kind) << c.text;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
        EXPECT_EQ(address->path, c.path) << c.text;
        EXPECT_EQ(address->baud, c.baud) << c.text;
    }
}

TEST(SourceText, RefusesTextsThatNameNoSourceWithAReason) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message is a part of the error text, not the whole. An empty text, a bare word and
    // unknown schemes all get the same "is none of" message.
    const Case cases[] = {
        {"", "is none of"},
        {"stdin", "is none of"},
        {"udp://host:5017", "is none of"},
        {"tcp:/host:5017", "is none of"},
        {"tcp://host", "expected tcp://HOST:PORT"},
        {"tcp://:5017", "the host is missing"},
        {"tcp://host:0", "port must be a number from 1 to 65535"},
        {"tcp://host:65536", "port must be a number from 1 to 65535"},
        {"tcp://host:50x", "port must be a number"},
        {"tcp://host:-5", "port must be a number"},
        {"tcp://::1:5017", "expected tcp://HOST:PORT"},
        {"tcp://[::1]5017", "expected tcp://HOST:PORT"},
        {"tcp://[::1:5017", "expected tcp://HOST:PORT"},
        {"tcp-listen://", "port must be a number"},
        {"tcp-listen://host:", "port must be a number"},
        {"tcp-listen://[::1]", "expected tcp-listen://[ADDRESS]:PORT"},
        {"serial:", "the device is missing"},
        {"serial::9600", "the device is missing"},
        {"serial:/dev/ttyS0:12345", "baud '12345' is not a standard rate"},
        {"serial:/dev/ttyS0:", "baud '' is not a standard rate"},
        {"serial:/dev/ttyS0:99999999999", "is not a standard rate"},
        {"file:", "the path is missing"},
    };
    // The cases cover missing parts, bad ports (0, 65536, letters, a sign), unbracketed or broken
    // IPv6 forms, and baud values that are empty, non-standard or too large.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseSourceText(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
        // openSource says the same and gives no source.
        std::string opened;
        // With default options openSource rejects the same texts and leaves an error identical to
        // the parser's, so a parse error reaches the caller unchanged.
        EXPECT_EQ(openSource(c.text, SourceOptions{}, opened), nullptr) << c.text;
        EXPECT_EQ(opened, error) << c.text;
    }
}

}  // namespace
}  // namespace obsforge::stream
