#pragma once

#include <zlib.h>

#include <optional>
#include <string>

namespace obsforge::test {

// What the deflate stream at the start of `bytes` holds: zlib window bits 31 for a
// gzip member (as Python's zlib.decompress(data, 31) reads it, stopping after the
// first member), -15 for raw deflate. `rest`: the bytes after the stream. None for
// a damaged or cut stream.
inline std::optional<std::string> inflateStream(const std::string& bytes, int windowBits,
                                                size_t* rest = nullptr) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    std::string text;
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // cut short
    }
    if (rest) *rest = stream.avail_in;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return text;
}

// What one gzip member at the start of `bytes` holds; "(...)" on a damaged stream.
inline std::string inflateFirstMember(const std::string& bytes, size_t* rest = nullptr) {
    return inflateStream(bytes, 31, rest).value_or("(damaged or cut gzip stream)");
}

}  // namespace obsforge::test
