/*
 * Parses address ranges as users write them into a 16-byte array plus a prefix length, and tests
 * connection peers against them. parseAddressRange turns IPv4-mapped IPv6 ranges into IPv4 ranges
 * and rejects bits set past the prefix. peerBytes unwraps mapped peers the same way, so a range
 * and a peer compare only when both end up in the same family. peerHost prints the address in the
 * same form that rangeHolds compares.
 */
#include "stream/allowed_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace obsforge::stream {
namespace {

// The first 12 bytes of ::ffff:a.b.c.d; the IPv4 address follows in bytes 12 to 15.
constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The address bytes of a peer, IPv4-mapped IPv6 as IPv4; false for other families.
bool peerBytes(const sockaddr* peer, bool& v6, std::array<uint8_t, 16>& bytes) {
    if (peer->sa_family == AF_INET) {
        const auto* four = reinterpret_cast<const sockaddr_in*>(peer);
        std::memcpy(bytes.data(), &four->sin_addr, 4);
        v6 = false;
        return true;
    }
    if (peer->sa_family != AF_INET6) return false;
    const auto* six = reinterpret_cast<const sockaddr_in6*>(peer);
    const uint8_t* raw = six->sin6_addr.s6_addr;
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), raw)) {
        std::memcpy(bytes.data(), raw + 12, 4);
        v6 = false;
        return true;
    }
    std::memcpy(bytes.data(), raw, 16);
    v6 = true;
    return true;
}

// Compares whole bytes first, then the high `rest` bits of the next byte. With bits 20, two bytes
// are compared, then byte 2 under mask 0xf0. Bits 0 matches anything, and bits 128 returns before
// it would index byte 16.
bool prefixMatches(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
    const int whole = bits / 8;
    if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    const uint8_t mask = uint8_t(0xff << (8 - rest));
    return (a[size_t(whole)] & mask) == (b[size_t(whole)] & mask);
}

}  // namespace

std::optional<AddressRange> parseAddressRange(std::string_view text, std::string& error) {
    const std::string given(text);
    const size_t slash = text.find('/');
    std::string address(text.substr(0, slash));
    // Brackets are stripped only around something, so "[::1]" becomes "::1".
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    AddressRange range;
    int maximum = 32;
    if (::inet_pton(AF_INET, address.c_str(), range.bytes.data()) != 1) {
        if (::inet_pton(AF_INET6, address.c_str(), range.bytes.data()) != 1) {
            error = "'" + given + "' is no IPv4 or IPv6 address (ADDRESS or ADDRESS/PREFIX)";
            return std::nullopt;
        }
        range.v6 = true;
        maximum = 128;
    }
    // Without a slash the range is the single address, all 32 or 128 bits.
    range.prefixLength = maximum;
    if (slash != std::string_view::npos) {
        const std::string_view prefix = text.substr(slash + 1);
        int bits = -1;
        const auto [end, problem] =
            std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
        if (prefix.empty() || problem != std::errc() || end != prefix.data() + prefix.size() ||
            bits < 0 || bits > maximum) {
            error = "'" + given + "': the prefix length must be a number from 0 to " +
                    std::to_string(maximum);
            return std::nullopt;
        }
        range.prefixLength = bits;
    }
    // An IPv4-mapped range is the IPv4 range it names.
    if (range.v6 && range.prefixLength >= 96 &&
        std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), range.bytes.begin())) {
        std::memmove(range.bytes.data(), range.bytes.data() + 12, 4);
        std::fill(range.bytes.begin() + 4, range.bytes.end(), 0);
        range.v6 = false;
        range.prefixLength -= 96;
    }
    for (int bit = range.prefixLength; bit < (range.v6 ? 128 : 32); ++bit) {
        if (range.bytes[size_t(bit / 8)] & (0x80 >> (bit % 8))) {
            error = "'" + given + "' has address bits set past its prefix length " +
                    std::to_string(range.prefixLength) + " (a network is written with them zero)";
            return std::nullopt;
        }
    }
    return range;
}

bool rangeHolds(const AddressRange& range, const sockaddr* peer) {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    // A peer of another socket family, or of the other IP family, lies outside every range.
    if (!peerBytes(peer, v6, bytes) || v6 != range.v6) return false;
    return prefixMatches(range.bytes, bytes, range.prefixLength);
}

bool peerAllowed(const std::vector<AddressRange>& ranges, const sockaddr* peer) {
    return ranges.empty() ||
           std::any_of(ranges.begin(), ranges.end(),
                       [peer](const AddressRange& r) { return rangeHolds(r, peer); });
}

std::string peerHost(const sockaddr* peer) {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    if (!peerBytes(peer, v6, bytes)) return {};
    // INET6_ADDRSTRLEN also fits IPv4 text, and a mapped peer prints as a.b.c.d because peerBytes
    // already unwrapped it.
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return text;
}

}  // namespace obsforge::stream
