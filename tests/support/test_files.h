#pragma once

// Files and texts of the writer tests: a per-process temporary path, a file read back
// byte for byte, and runs of blanks for expected RINEX lines.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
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

// A fresh directory under the system's temporary one, removed with its contents.
class TempDir {
  public:
    explicit TempDir(std::string_view stem = "obsforge-test-") {
        std::random_device random;
        path_ =
            std::filesystem::temp_directory_path() / (std::string(stem) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The directory, ending with "/".
    std::string path() const { return path_.string() + "/"; }
    // A subdirectory made on the spot, ending with "/".
    std::string make(const std::string& name) const {
        std::filesystem::create_directories(path_ / name);
        return (path_ / name).string() + "/";
    }

  private:
    std::filesystem::path path_;
};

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
