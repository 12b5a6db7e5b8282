// Who a listening source lets in: address ranges as written on the command
// line, and whether a peer's address lies in one.
#include "stream/allowed_peers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace obsforge::stream {
namespace {

// Builds a zeroed socket address from text, trying IPv4 first and falling back to IPv6, so each
// case can name its peer as plain text.
sockaddr_storage peer(const char* address) {
    sockaddr_storage storage{};
    auto* four = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, address, &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        return storage;
    }
    auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
    // Text that is neither form fails the test here, but an IPv6 address is still returned, so the
    // calling case goes on to run.
    EXPECT_EQ(::inet_pton(AF_INET6, address, &six->sin6_addr), 1) << address;
    six->sin6_family = AF_INET6;
    return storage;
}

TEST(AllowedPeers, RangesHoldTheirPeersOnly) {
    struct Case {
        const char* range;
        const char* peer;
        bool holds;
    };
    const Case cases[] = {
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20", "192.168.1.21", false},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.0/9", "10.127.255.255", true},  // a prefix inside a byte
        {"10.0.0.0/9", "10.128.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"192.168.1.20", "::ffff:192.168.1.20", true},  // IPv4 on an IPv6 listener
        {"::ffff:192.168.1.0/120", "192.168.1.7", true},
        {"192.168.1.20", "2001:db8::1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"[2001:db8::]/32", "2001:db9::1", false},
        {"::1", "::1", true},
        {"::/0", "127.0.0.1", false},  // IPv6 ranges hold IPv6 peers
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<AddressRange> range = parseAddressRange(c.range, error);
        // Stops the test at the first range that does not parse, because the next lines
        // dereference the optional.
        ASSERT_TRUE(range) << c.range << ": " << error;
        const sockaddr_storage address = peer(c.peer);
        EXPECT_EQ(rangeHolds(*range, reinterpret_cast<const sockaddr*>(&address)), c.holds)
            << c.range << " " << c.peer;
    }
    // An IPv4-mapped IPv6 peer is expected to be reported in plain dotted IPv4 form.
    const sockaddr_storage mapped = peer("::ffff:10.1.2.3");
    EXPECT_EQ(peerHost(reinterpret_cast<const sockaddr*>(&mapped)), "10.1.2.3");
    // An empty list of ranges is expected to let this peer in.
    EXPECT_TRUE(peerAllowed({}, reinterpret_cast<const sockaddr*>(&mapped)));
}

TEST(AllowedPeers, BadRangesAreRefusedWithAMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "no IPv4 or IPv6 address"},
        {"receiver.local", "no IPv4 or IPv6 address"},
        {"192.168.1", "no IPv4 or IPv6 address"},
        {"192.168.1.0/33", "from 0 to 32"},
        {"2001:db8::/129", "from 0 to 128"},
        {"192.168.1.0/", "from 0 to 32"},
        {"192.168.1.0/x", "from 0 to 32"},
        {"192.168.1.1/24", "bits set past its prefix length 24"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseAddressRange(c.text, error)) << c.text;
        // Messages are matched as substrings, so the rest of their wording can change without
        // breaking these cases.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
    }
}

}  // namespace
}  // namespace obsforge::stream
