/*
 * Reads a receiver log through one block buffer, from a regular file, from several files chained
 * into one log, or from bytes already in memory. The factories set block_, cursor_ and end_; get,
 * read and skipUntil consume bytes from cursor_ and call refill once cursor_ reaches end_. refill
 * loads the next block and adds the finished block's length to blockStart_, so position() =
 * blockStart_ + (cursor_ - block_) counts through the whole log. seek either moves inside the
 * block in hand or repositions the descriptor and empties the block. Reading ends at the size
 * taken when the log was opened, on a read error that persists, or once the stop flag is set.
 */
#include "receiver/log_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace obsforge {

namespace {
// 1 << 20 is 1,048,576 bytes, so a 2.5 MiB log is read in blocks of 1 MiB, 1 MiB and 0.5 MiB.
constexpr size_t kBlockSize = 1 << 20;
// Bounds the retries after EINTR or EAGAIN, so a read that keeps failing that way ends as a read
// error instead of looping.
constexpr int kMaxInterruptedRetries = 1000;
}  // namespace

std::unique_ptr<LogInput> LogInput::open(const std::string& path, std::string* error) {
    // Non-blocking, so that opening a FIFO without a writer cannot hang; only
    // regular files are read (a FIFO or device has no end the scan can know).
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    // Zero-initialised, so when fstat fails the mode is 0, none of the S_IS checks below match,
    // and the message falls through to strerror(errno).
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (error) {
            *error = S_ISDIR(status.st_mode)    ? "is a directory, not a log file"
                     : S_ISFIFO(status.st_mode) ? "is a pipe (FIFO), not a log file"
                     : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)
                         ? "is a device, not a log file"
                     : S_ISSOCK(status.st_mode) ? "is a socket, not a log file"
                                                : std::strerror(errno);
        }
        ::close(descriptor);
        return nullptr;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<LogInput> input(new LogInput());
    input->descriptor_ = descriptor;
    input->open_ = true;
    input->size_ = status.st_size;
    input->storage_.resize(kBlockSize);
    // All three pointers start at the buffer with blockStart_ 0, so the block is empty and the
    // first get goes through refill.
    input->block_ = input->cursor_ = input->end_ = input->storage_.data();
    return input;
}

// Each path is opened with open only to check it and take its size; the temporary closes at the
// end of its iteration. Parts record where they start, so sizes 100 and 50 give starts 0 and 100
// and a total of 150.
std::unique_ptr<LogInput> LogInput::openJoined(const std::vector<std::string>& paths,
                                               std::string* error) {
    if (paths.empty()) {
        if (error) *error = "no log to read";
        return nullptr;
    }
    std::vector<Part> parts;
    int64_t total = 0;
    for (const std::string& path : paths) {
        std::string reason;
        std::unique_ptr<LogInput> single = open(path, &reason);
        if (!single) {
            if (error) *error = path + ": " + reason;
            return nullptr;
        }
        parts.push_back(Part{path, total, single->size()});
        total += single->size();
    }
    std::unique_ptr<LogInput> input(new LogInput());
    input->parts_ = std::move(parts);
    input->size_ = total;
    input->storage_.resize(kBlockSize);
    input->block_ = input->cursor_ = input->end_ = input->storage_.data();
    // descriptor_ is still -1 here, so openPart closes nothing and opens the first part at its
    // start.
    if (!input->openPart(0, 0)) {
        if (error) *error = paths.front() + ": " + std::strerror(errno);
        return nullptr;
    }
    input->open_ = true;
    return input;
}

// part_ is updated even when the open fails, which lets seek see that no usable descriptor is
// held.
bool LogInput::openPart(size_t index, int64_t offset) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = ::open(parts_[index].path.c_str(), O_RDONLY | O_CLOEXEC);
    part_ = index;
    if (descriptor_ < 0) return false;
    // An offset of 0 needs no lseek.
    return offset == 0 || ::lseek(descriptor_, offset, SEEK_SET) >= 0;
}

// Linear scan for the last part whose start is not after offset. With starts 0, 100 and 150:
// offset 99 gives 0, 100 gives 1, and 500 gives 2, because offsets past the end stay in the last
// part.
size_t LogInput::partHolding(int64_t offset) const {
    size_t index = 0;
    while (index + 1 < parts_.size() && offset >= parts_[index + 1].start) ++index;
    return index;
}

// The caller's bytes are read in place as one block. descriptor_ stays -1, so refill never reads.
// Null data becomes an empty log pointing at a static byte, so the pointers are never null.
std::unique_ptr<LogInput> LogInput::fromMemory(const uint8_t* data, size_t size) {
    std::unique_ptr<LogInput> input(new LogInput());
    static const uint8_t kEmpty = 0;
    input->open_ = true;
    input->block_ = input->cursor_ = data ? data : &kEmpty;
    input->end_ = input->block_ + (data ? size : 0);
    input->size_ = data ? int64_t(size) : 0;
    return input;
}

std::unique_ptr<LogInput> LogInput::fromBytes(std::vector<uint8_t> bytes) {
    std::unique_ptr<LogInput> input(new LogInput());
    input->storage_ = std::move(bytes);
    input->open_ = true;
    input->block_ = input->cursor_ = input->storage_.data();
    input->end_ = input->block_ + input->storage_.size();
    input->size_ = int64_t(input->storage_.size());
    return input;
}

LogInput::~LogInput() {
    close();
}

// The current position is folded into blockStart_ and the block is emptied, so position() keeps
// its value. get then returns -1, because refill fails with no descriptor, and seek fails because
// open_ is false.
void LogInput::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    open_ = false;
    blockStart_ = position();
    block_ = cursor_ = end_;
}

bool LogInput::refill() {
    if (descriptor_ < 0 || readError_ || (stop_ && stop_->load())) return false;
    // Adds the length of the block just consumed, so blockStart_ becomes the log position of the
    // first byte of the block about to be read.
    blockStart_ += end_ - block_;
    block_ = cursor_ = end_ = storage_.data();
    // The log is what it was when it was opened: bytes a receiver or a copy
    // appends meanwhile are not read, so every pass sees the same log.
    const int64_t remaining = size_ - blockStart_;
    if (remaining <= 0) return false;
    // Reads no more than the log has left and no more than the buffer holds.
    const size_t wanted = size_t(std::min<int64_t>(remaining, int64_t(storage_.size())));
    for (int attempt = 0; attempt < kMaxInterruptedRetries; ++attempt) {
        ssize_t count = ::read(descriptor_, storage_.data(), wanted);
        if (count > 0) {
            end_ = block_ + count;
            return true;
        }
        if (count == 0) {
            // The end of one of joined logs: the next one follows directly.
            if (part_ + 1 >= parts_.size()) return false;
            if (!openPart(part_ + 1, 0)) break;
            // Position is re-based on the recorded start of the new part.
            blockStart_ = parts_[part_].start;
            // Moving on to the next part does not use up a retry.
            --attempt;
            continue;
        }
        if (errno != EINTR && errno != EAGAIN) break;
    }
    // A read error that does not go away ends the log for every reader.
    readError_ = true;
    return false;
}

// Slow path of get, taken only when the block in hand is used up.
int LogInput::refillAndGet() {
    if (!refill()) return -1;
    return *cursor_++;
}

// Copies block by block and refills between blocks; a short count means the log ended, failed or
// was stopped.
size_t LogInput::read(uint8_t* destination, size_t count) {
    size_t copied = 0;
    while (copied < count) {
        if (cursor_ == end_ && !refill()) break;
        size_t chunk = std::min(count - copied, size_t(end_ - cursor_));
        std::memcpy(destination + copied, cursor_, chunk);
        cursor_ += chunk;
        copied += chunk;
    }
    return copied;
}

size_t LogInput::skipUntil(uint8_t byte) {
    return skipUntil(byte, SIZE_MAX);
}

// memchr searches at most the rest of the block, capped at the bytes still allowed under limit,
// and leaves cursor_ on the found byte. Example: limit 10 with the byte 12 bytes ahead returns 10
// and moves 10 bytes.
size_t LogInput::skipUntil(uint8_t byte, size_t limit) {
    size_t skipped = 0;
    for (;;) {
        if (skipped >= limit) return skipped;
        if (cursor_ == end_ && !refill()) return skipped;
        size_t window = std::min(size_t(end_ - cursor_), limit - skipped);
        const void* found = std::memchr(cursor_, byte, window);
        if (found) {
            const uint8_t* at = static_cast<const uint8_t*>(found);
            skipped += size_t(at - cursor_);
            cursor_ = at;
            return skipped;
        }
        skipped += window;
        cursor_ += window;
    }
}

// Not const: at the end of a block it refills, which moves blockStart_ but leaves position()
// unchanged.
bool LogInput::atEnd() {
    if (cursor_ < end_) return false;
    return !refill();
}

bool LogInput::seek(int64_t offset) {
    if (!open_ || offset < 0) return false;
    if (descriptor_ < 0 && parts_.empty()) {
        // In memory the whole log is one block.
        if (offset > size_) return false;
        cursor_ = block_ + offset;
        return true;
    }
    // A target inside the block in hand, including its end, only moves cursor_, with no system
    // call.
    if (offset >= blockStart_ && offset <= blockStart_ + (end_ - block_)) {
        cursor_ = block_ + (offset - blockStart_);
        return true;
    }
    if (!parts_.empty()) {
        // A joined log is reopened when the target lies in another part or the descriptor was
        // lost; otherwise lseek moves within the current part.
        const size_t index = partHolding(offset);
        const int64_t within = offset - parts_[index].start;
        const bool moved = index != part_ || descriptor_ < 0
                               ? openPart(index, within)
                               : ::lseek(descriptor_, within, SEEK_SET) >= 0;
        if (!moved) return false;
    } else if (::lseek(descriptor_, offset, SEEK_SET) < 0) {
        return false;
    }
    // Clears readError_, so a reader can try again after an error. The emptied block makes the
    // next read refill from offset.
    readError_ = false;
    blockStart_ = offset;
    block_ = cursor_ = end_ = storage_.data();
    return true;
}

}  // namespace obsforge
