#pragma once

// Files and texts of the writer tests: a per-process temporary path, a file read back
// byte for byte, and runs of blanks for expected RINEX lines.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace obsforge::test {

// Everything written to a temporary stream (a command's output), which is then closed.
inline std::string readStream(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
    return text;
}

// `n` blanks.
inline std::string sp(size_t n) {
    return std::string(n, ' ');
}

// <temp>/<stem><process id><suffix>: tests of one program running side by side with
// another copy of it do not share files.
inline std::filesystem::path processTempPath(std::string_view stem, std::string_view suffix = {}) {
    return std::filesystem::temp_directory_path() /
           (std::string(stem) + std::to_string(::getpid()) + std::string(suffix));
}

// The whole file as it is on disk; empty when it cannot be read.
inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the system's `gzip -d` makes of a file; a text in parentheses when it fails.
inline std::string gunzipFile(const std::filesystem::path& path) {
    std::string text;
    FILE* pipe = ::popen(("gzip -dc '" + path.string() + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return "(gzip not run)";
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    return ::pclose(pipe) == 0 ? text : "(gzip failed)";
}

}  // namespace obsforge::test
