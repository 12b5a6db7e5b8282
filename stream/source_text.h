#pragma once

// The text of a source as the user writes it, taken apart: which kind of source
// and its address, path or device. Pure, so the command line can check a source
// before it starts anything.

#include <optional>
#include <string>
#include <string_view>

namespace obsforge::stream {

struct SourceAddress {
    enum class Kind { StandardInput, File, TcpConnect, TcpListen, Serial };
    Kind kind = Kind::StandardInput;
    std::string path;  // file: the followed path; serial: the device
    std::string host;  // tcp: the host to connect to; tcp-listen: the address to bind
    int port = 0;
    int baud = 0;  // serial only
};

inline constexpr int kDefaultBaud = 115200;
// Listening binds here when the text leaves the address out.
inline constexpr const char* kDefaultListenAddress = "127.0.0.1";

// Whether the serial line can run at `baud` (the system's standard rates).
bool isStandardBaud(int baud);

// The parts of a source text; nothing and `error` set for a text that names no
// source (an unknown scheme, a missing host or path, a bad port or baud).
std::optional<SourceAddress> parseSourceText(std::string_view text, std::string& error);

// "HOST:PORT", with IPv6 addresses in brackets.
std::string hostAndPort(const std::string& host, int port);

}  // namespace obsforge::stream
