#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/output_sink.h"

namespace obsforge {

// Buffered text output file. Lines end with "\n". Every failure (open, write, close)
// is recorded with the system's reason, so that a full disk is reported rather than
// silently losing the tail of a file; after the first failure further output is dropped.
// The text passes through the sink chain of the file's compression (none: plain) on
// its way to the file, so writers never see how a file is stored.
class OutputFile {
  public:
    static constexpr size_t kBufferSize = 256 * 1024;

    OutputFile() = default;
    // Opens `path` for writing, truncating it.
    explicit OutputFile(const std::string& path) { open(path); }
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    // Closes any open file first; clears the error state. False when the open failed.
    bool open(const std::string& path, const OutputCompression& compression = {});
    bool isOpen() const { return fd_ >= 0; }

    void write(std::string_view text);
    void put(char c);
    // Hands the buffered text to the system; false on failure (the failure is recorded).
    bool flush();
    // Flushes and closes; true when the file was open and everything written reached
    // the system and the close succeeded. Closing a file that is not open returns ok().
    bool close();

    bool ok() const { return error_.empty(); }
    const std::string& errorText() const { return error_; }
    const std::string& path() const { return path_; }
    // The last character handed to write/put, or '\0' before the first.
    char lastChar() const { return lastChar_; }

  private:
    void fail(const char* operation, int error);
    void writeToSystem(const char* data, size_t size);
    // Hands bytes to the sink chain from stage `first` on, then to the system.
    void deliver(std::string_view bytes, size_t first = 0);
    void finishSinks();

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    char lastChar_ = '\0';
    std::string path_;
    std::string error_;
    std::vector<std::unique_ptr<OutputSink>> sinks_;
};

}  // namespace obsforge
