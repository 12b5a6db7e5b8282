#include "stream/source_text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace obsforge::stream {
namespace {

// The rates a serial source may name; the serial source's speedOf has a termios case for each.
constexpr std::array kStandardBauds{
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// A whole decimal number within [low, high], or nothing.
std::optional<int> wholeNumber(std::string_view text, int low, int high) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no '+' sign and no blanks; the end check rejects trailing text, so '80x'
    // fails, and a number too large for int reports a problem.
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    if (text.empty() || problem != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// "HOST:PORT" or "[IPV6]:PORT" into host and port text; false when the colon
// or a closing bracket is missing.
bool splitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        // In '[::1]:80' close is 4, giving host '::1' and port '80'; '[::1]' alone has nothing
        // after the bracket and fails.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        return true;
    }
    // Splits at the last colon, and the host may hold none: 'example:80' gives host 'example',
    // while '::1:80' is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address needs its brackets: "::1:80" is ambiguous.
    return host.find(':') == std::string_view::npos;
}

std::optional<SourceAddress> parseNetwork(std::string_view text, std::string_view rest,
                                          SourceAddress::Kind kind, std::string& error) {
    const bool listening = kind == SourceAddress::Kind::TcpListen;
    std::string_view host, port;
    if (!splitHostPort(rest, host, port)) {
        // "tcp-listen://PORT": the address may go altogether.
        if (!listening || rest.find_first_of(":[]") != std::string_view::npos) {
            error = "source '" + std::string(text) + "': expected " +
                    (listening ? "tcp-listen://[ADDRESS]:PORT" : "tcp://HOST:PORT");
            return std::nullopt;
        }
        host = {};
        port = rest;
    }
    // An empty host from a listen text such as ':8080' becomes kDefaultListenAddress below.
    if (host.empty() && !listening) {
        error = "source '" + std::string(text) + "': the host is missing";
        return std::nullopt;
    }
    const std::optional<int> number = wholeNumber(port, 1, 65535);
    if (!number) {
        error = "source '" + std::string(text) + "': the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    SourceAddress address;
    address.kind = kind;
    address.host = host.empty() ? std::string(kDefaultListenAddress) : std::string(host);
    address.port = *number;
    return address;
}

std::optional<SourceAddress> parseSerial(std::string_view text, std::string_view rest,
                                         std::string& error) {
    SourceAddress address;
    address.kind = SourceAddress::Kind::Serial;
    address.baud = kDefaultBaud;
    // The baud is whatever follows the last colon when it is all digits, so a
    // device path with a colon of its own still works without one.
    const size_t colon = rest.rfind(':');
    std::string_view device = rest;
    if (colon != std::string_view::npos) {
        const std::string_view baud = rest.substr(colon + 1);
        // Only an empty or all-digit tail is a baud. ':9600' in '/dev/ttyUSB0:9600' is one, ':abc'
        // stays part of the device, and an empty tail fails the number check.
        if (baud.empty() || baud.find_first_not_of("0123456789") == std::string_view::npos) {
            const std::optional<int> number = wholeNumber(baud, 1, 100000000);
            if (!number || !isStandardBaud(*number)) {
                error = "source '" + std::string(text) + "': baud '" + std::string(baud) +
                        "' is not a standard rate (for example 9600, 38400, 115200, 230400)";
                return std::nullopt;
            }
            address.baud = *number;
            device = rest.substr(0, colon);
        }
    }
    // 'serial:' alone, or 'serial::9600', leaves no device.
    if (device.empty()) {
        error = "source '" + std::string(text) + "': the device is missing (serial:DEVICE[:BAUD])";
        return std::nullopt;
    }
    address.path = std::string(device);
    return address;
}

}  // namespace

bool isStandardBaud(int baud) {
    return std::find(kStandardBauds.begin(), kStandardBauds.end(), baud) != kStandardBauds.end();
}

std::string hostAndPort(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<SourceAddress> parseSourceText(std::string_view text, std::string& error) {
    // Only the exact text '-' means standard input.
    if (text == "-") return SourceAddress{};
    if (text.starts_with("file:")) {
        // 'file:' with nothing after it; any longer text is taken as the path as it stands.
        if (text.size() == 5) {
            error = "source 'file:': the path is missing (file:PATH)";
            return std::nullopt;
        }
        SourceAddress address;
        address.kind = SourceAddress::Kind::File;
        address.path = std::string(text.substr(5));
        return address;
    }
    if (text.starts_with("tcp://"))
        return parseNetwork(text, text.substr(6), SourceAddress::Kind::TcpConnect, error);
    if (text.starts_with("tcp-listen://"))
        return parseNetwork(text, text.substr(13), SourceAddress::Kind::TcpListen, error);
    if (text.starts_with("serial:")) return parseSerial(text, text.substr(7), error);
    error = "source '" + std::string(text) +
            "' is none of tcp://HOST:PORT, tcp-listen://[ADDRESS]:PORT, serial:DEVICE[:BAUD], "
            "file:PATH or - (standard input)";
    return std::nullopt;
}

}  // namespace obsforge::stream
