#pragma once

#include <zlib.h>

#include <string>

namespace obsforge::test {

// What one gzip member at the start of `bytes` holds, as a reader that stops after
// the first member sees it (zlib with window bits 31, like Python's
// zlib.decompress(data, 31)). `rest`: the bytes after that member; "(...)" texts on
// a damaged stream.
inline std::string inflateFirstMember(const std::string& bytes, size_t* rest = nullptr) {
    z_stream stream{};
    if (inflateInit2(&stream, 31) != Z_OK) return "(no inflate)";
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
    return status == Z_STREAM_END ? text : "(damaged or cut gzip stream)";
}

}  // namespace obsforge::test
