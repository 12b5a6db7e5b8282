#pragma once

// Which peers a listening source lets in: addresses and networks as the user
// writes them ("192.168.1.20", "10.0.0.0/8", "2001:db8::/32"), and whether a
// connection's address lies in one. Pure, so the command line checks them
// before anything starts.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obsforge::stream {

struct AddressRange {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
    int prefixLength = 0;             // bits that must match
};

// "ADDRESS" (the address alone) or "ADDRESS/PREFIX", IPv4 or IPv6 (brackets
// allowed); nothing with `error` set otherwise. Bits past the prefix must be zero.
std::optional<AddressRange> parseAddressRange(std::string_view text, std::string& error);

// Whether a peer's address lies in the range. An IPv4 peer that reaches a
// socket listening on IPv6 arrives as ::ffff:a.b.c.d and is taken as IPv4.
bool rangeHolds(const AddressRange& range, const sockaddr* peer);

// Whether any range holds the peer; no ranges allow every peer.
bool peerAllowed(const std::vector<AddressRange>& ranges, const sockaddr* peer);

// The peer's address without its port ("192.0.2.1", "2001:db8::1"), as
// rangeHolds sees it; empty for a socket address of another family.
std::string peerHost(const sockaddr* peer);

}  // namespace obsforge::stream
