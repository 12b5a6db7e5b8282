/*
 * Buffers a writer's text in a heap block and, on each flush, passes it through the compression
 * sink chain and then to the descriptor, recording only the first failure as a message and an
 * errno. Every open goes through start, which abandons any earlier file, builds the chain and
 * calls a creation function: open truncates the path itself, while openStaged creates a locked
 * temporary file beside it. close flushes, finishes the sinks, closes the descriptor and drops the
 * buffer; commit then renames a staged file into place. Once an error is recorded, writing,
 * delivery and sink finishing stop.
 */
#include "rinex/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "rinex/staged_file.h"

namespace obsforge {

// abandon removes a staged file that was never committed; a plain file is flushed and closed
// normally.
OutputFile::~OutputFile() {
    abandon();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      lastChar_(std::exchange(other.lastChar_, '\0')),
      path_(std::move(other.path_)),
      temporaryPath_(std::exchange(other.temporaryPath_, {})),
      stagedLock_(std::move(other.stagedLock_)),
      error_(std::move(other.error_)),
      errorNumber_(std::exchange(other.errorNumber_, 0)),
      sinks_(std::move(other.sinks_)) {}

// The current file is abandoned before the takeover, so its descriptor is not leaked and its
// staged file does not outlive it.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        lastChar_ = std::exchange(other.lastChar_, '\0');
        path_ = std::move(other.path_);
        temporaryPath_ = std::exchange(other.temporaryPath_, {});
        stagedLock_ = std::move(other.stagedLock_);
        error_ = std::move(other.error_);
        errorNumber_ = std::exchange(other.errorNumber_, 0);
        sinks_ = std::move(other.sinks_);
    }
    return *this;
}

bool OutputFile::open(const std::string& path, const OutputCompression& compression) {
    return start(
        path, compression,
        [&path] {
            int fd;
            do {
                fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            } while (fd < 0 && errno == EINTR);
            return fd;
        },
        "cannot open");
}

bool OutputFile::openStaged(const std::string& path, const OutputCompression& compression) {
    return start(
        path, compression,
        [this, &path] {
            // The temporary name and a duplicate lock descriptor are kept in this object; a failed
            // create (-1) leaves the lock holding nothing.
            const int fd = createStagedFile(path, &temporaryPath_);
            stagedLock_ = StagedFileLock(fd);
            return fd;
        },
        "cannot create a file beside");
}

bool OutputFile::start(const std::string& path, const OutputCompression& compression,
                       const std::function<int()>& create, const char* failure) {
    abandon();
    sinks_ = makeSinkChain(compression);
    error_.clear();
    errorNumber_ = 0;
    used_ = 0;
    lastChar_ = '\0';
    // path_ is set before create runs, because fail builds its message from it.
    path_ = path;
    fd_ = create();
    if (fd_ < 0) {
        // createStagedFile may have written a name it never created; clearing it keeps abandon and
        // pendingCommit away from that name.
        temporaryPath_.clear();
        fail(failure, errno);
        return false;
    }
    // close releases the buffer, so a reopened object allocates a new one here.
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
    return true;
}

bool OutputFile::commit(bool replaceExisting) {
    // Every byte is handed to the system before the file takes its name, so a
    // process that dies at any moment leaves no RINEX name on a partial file.
    if (!close() || temporaryPath_.empty()) return false;
    // EEXIST means the no-replace rename found the final name taken.
    if (!commitStagedFile(temporaryPath_, path_, replaceExisting)) {
        fail(errno == EEXIST ? "will not replace the existing" : "cannot rename into", errno);
        return false;
    }
    temporaryPath_.clear();
    stagedLock_.release();
    return true;
}

// Because the sinks are cleared and used_ is zeroed, the close below neither flushes nor finishes
// anything. A plain file takes the normal close path.
void OutputFile::abandon() {
    // A staged file is removed: what it still holds is dropped, not finished
    // (a compression stage would first compress all it was given).
    if (!temporaryPath_.empty()) {
        sinks_.clear();
        used_ = 0;
    }
    close();
    removeStagedFile(temporaryPath_);
    temporaryPath_.clear();
    stagedLock_.release();
}

void OutputFile::fail(const char* operation, int error) {
    if (!error_.empty()) return;  // keep the first cause
    errorNumber_ = error;
    error_ = std::string(operation) + " " + path_ + ": " + std::strerror(error);
}

void OutputFile::writeToSystem(const char* data, size_t size) {
    // Partial writes advance the pointer and loop; EINTR retries the same call.
    while (size > 0 && ok()) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", errno);
            return;
        }
        // A zero return would loop forever, so it is recorded as EIO.
        if (n == 0) {
            fail("cannot write", EIO);
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void OutputFile::write(std::string_view text) {
    if (text.empty()) return;
    if (fd_ < 0) {
        fail("cannot write", EBADF);
        return;
    }
    if (!ok()) return;
    // Set even when the text goes out unbuffered below.
    lastChar_ = text.back();
    // For example, with 200 KiB buffered and a 100 KiB text, the buffer is flushed and the text
    // then fills it from offset 0. A text of 256 KiB or more bypasses the buffer.
    if (used_ + text.size() > kBufferSize) {
        flush();
        if (text.size() >= kBufferSize) {
            deliver(text);
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
}

void OutputFile::put(char c) {
    // Fast path for one byte. A full buffer, a closed file or a failure all go through write,
    // which flushes or records the error.
    if (fd_ >= 0 && ok() && used_ < kBufferSize) {
        buffer_[used_++] = c;
        lastChar_ = c;
        return;
    }
    write(std::string_view(&c, 1));
}

bool OutputFile::flush() {
    if (fd_ < 0) return ok();
    if (used_ > 0) {
        deliver(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }
    return ok();
}

void OutputFile::deliver(std::string_view bytes, size_t first) {
    for (size_t i = first; i < sinks_.size() && ok(); ++i) {
        // Each stage's output feeds the next one at once, because the returned view lasts only
        // until that stage's next call.
        bytes = sinks_[i]->process(bytes);
        if (std::string reason = sinks_[i]->error(); !reason.empty()) {
            // A sink's reason carries the path but no errno, so errorNumber stays 0.
            if (error_.empty()) error_ = reason + " (" + path_ + ")";
            return;
        }
    }
    if (!bytes.empty()) writeToSystem(bytes.data(), bytes.size());
}

void OutputFile::finishSinks() {
    for (size_t i = 0; i < sinks_.size() && ok(); ++i) {
        // A stage's tail goes through the later stages only, so Compact RINEX's last text is
        // gzipped before gzip finishes.
        const std::string_view tail = sinks_[i]->finish();
        if (std::string reason = sinks_[i]->error(); !reason.empty()) {
            if (error_.empty()) error_ = reason + " (" + path_ + ")";
            break;
        }
        deliver(tail, i + 1);
    }
    sinks_.clear();
}

bool OutputFile::close() {
    if (fd_ < 0) return ok();
    flush();
    // The sinks are finished only after the buffer has reached them, and before the descriptor
    // closes, so their tails still land in the file.
    finishSinks();
    if (::close(fd_) != 0) fail("cannot close", errno);  // no retry on EINTR: fd is gone
    fd_ = -1;
    buffer_.reset();  // a closed file awaiting its commit holds no buffer
    return ok();
}

}  // namespace obsforge
