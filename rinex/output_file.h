#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/output_sink.h"
#include "rinex/staged_file.h"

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

    // Staged output (see rinex/staged_file.h): the bytes go to a temporary file
    // beside `path`; after close(), commit() puts it in place under `path`, and
    // abandon() removes it. A staged file that was never committed is removed
    // when it is reopened or destroyed, so a failed or cancelled conversion
    // leaves nothing under a final name.
    bool openStaged(const std::string& path, const OutputCompression& compression = {});
    // Closes the file when still open; false (the reason recorded) when that or
    // the rename fails. `replaceExisting`: an entry at the final name is replaced.
    bool commit(bool replaceExisting);
    void abandon();
    bool pendingCommit() const { return !temporaryPath_.empty(); }

    void write(std::string_view text);
    void put(char c);
    // Hands the buffered text to the system; false on failure (the failure is recorded).
    bool flush();
    // Flushes and closes; true when the file was open and everything written reached
    // the system and the close succeeded. Closing a file that is not open returns ok().
    bool close();

    bool ok() const { return error_.empty(); }
    const std::string& errorText() const { return error_; }
    // The system's error number behind errorText(); 0 when the failure has none.
    int errorNumber() const { return errorNumber_; }
    const std::string& path() const { return path_; }
    // The last character handed to write/put, or '\0' before the first.
    char lastChar() const { return lastChar_; }

  private:
    // Opens through `create` (a descriptor or -1 with errno), after abandoning any file before.
    bool start(const std::string& path, const OutputCompression& compression,
               const std::function<int()>& create, const char* failure);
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
    std::string temporaryPath_;  // staged and not yet committed
    StagedFileLock stagedLock_;  // keeps it locked until then, closed or not
    std::string error_;
    int errorNumber_ = 0;
    std::vector<std::unique_ptr<OutputSink>> sinks_;
};

}  // namespace obsforge
