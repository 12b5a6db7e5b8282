#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace obsforge {

// A receiver log opened for reading. Bytes come out of one large block buffer,
// so reading byte by byte costs no system call; a log held in memory (tests,
// fuzzing) is read in place. A read error that persists is treated as the end
// of the log, so no reader can loop on it.
class LogInput {
  public:
    // Opens a regular file; on failure (or for a FIFO, device or directory)
    // returns null and sets `error` (when given) to the reason. The log's
    // length is taken here: bytes appended later are never read.
    static std::unique_ptr<LogInput> open(const std::string& path, std::string* error = nullptr);
    // Reads from bytes the caller keeps alive for the life of the object.
    // Reads several logs one after the other as one log: a recording the
    // receiver split into files. Positions count through all of them.
    static std::unique_ptr<LogInput> openJoined(const std::vector<std::string>& paths,
                                                std::string* error = nullptr);
    static std::unique_ptr<LogInput> fromMemory(const uint8_t* data, size_t size);
    // Reads from bytes the object keeps.
    static std::unique_ptr<LogInput> fromBytes(std::vector<uint8_t> bytes);

    ~LogInput();
    LogInput(const LogInput&) = delete;
    LogInput& operator=(const LogInput&) = delete;

    // Next byte 0..255, or -1 at the end of the log.
    int get() {
        if (cursor_ < end_) return *cursor_++;
        return refillAndGet();
    }
    // Copies up to `count` bytes; returns how many were available.
    size_t read(uint8_t* destination, size_t count);
    // Moves to the next occurrence of `byte` without consuming it; returns the
    // number of bytes passed over. Stops at the end of the log.
    size_t skipUntil(uint8_t byte);
    // The same, passing over at most `limit` bytes.
    size_t skipUntil(uint8_t byte, size_t limit);
    bool atEnd();

    int64_t position() const { return blockStart_ + (cursor_ - block_); }
    int64_t size() const { return size_; }
    bool rewind() { return seek(0); }
    bool seek(int64_t offset);
    bool hadReadError() const { return readError_; }
    // Joined logs: how many, and which one holds the byte at `position`.
    size_t partCount() const { return parts_.empty() ? 1 : parts_.size(); }
    size_t partAt(int64_t position) const { return parts_.empty() ? 0 : partHolding(position); }
    // Joined logs: the path of part `index`; empty for a single log.
    std::string partPath(size_t index) const {
        return index < parts_.size() ? parts_[index].path : std::string();
    }

    // Releases the file; later reads report the end of the log.
    void close();
    // Once `*stop` is set (from any thread), the log reads as ended at the end
    // of the block in hand: how a reader without a cancel check of its own is
    // cut short. Null: never.
    void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }
    bool isOpen() const { return open_; }

  private:
    LogInput() = default;
    int refillAndGet();
    bool refill();
    // Joined logs: opens part `index` at `offset` bytes into it.
    bool openPart(size_t index, int64_t offset);
    size_t partHolding(int64_t offset) const;

    struct Part {
        std::string path;
        int64_t start = 0;  // position of its first byte in the joined log
        int64_t size = 0;
    };
    std::vector<Part> parts_;  // empty unless joined
    size_t part_ = 0;

    int descriptor_ = -1;
    bool open_ = false;
    bool readError_ = false;
    std::vector<uint8_t> storage_;  // block buffer for files, the bytes for fromBytes
    const uint8_t* block_ = nullptr;
    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
    int64_t blockStart_ = 0;
    int64_t size_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace obsforge
