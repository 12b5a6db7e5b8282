// file:PATH — follows a file another program appends to. The path is looked at
// again whenever the file has no more bytes: a path that names another file now
// (a rotation) switches over once the old file is read to its end, and a file
// shorter than the position read (truncated in place) is read again from its
// start. A resume token names the file by device and inode, so a restart knows
// whether the path still names the file it was reading.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "stream/backoff.h"
#include "stream/descriptor.h"
#include "stream/sources.h"

namespace obsforge::stream {
namespace {

// How often an idle file is looked at for growth, rotation and truncation.
constexpr std::chrono::milliseconds kFollowInterval{100};

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& status) {
    return {uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

class FileSource : public ByteSource {
  public:
    FileSource(std::string path, SourceOptions options)
        : path_(std::move(path)), options_(std::move(options)) {}

    ReadOutcome read(std::span<uint8_t> buffer, int waitMilliseconds) override {
        // A read into no room would look like the end of the data.
        if (buffer.empty()) return {};
        if (ended_) return {ReadOutcome::Kind::Ended, 0};
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(std::max(waitMilliseconds, 0));
        for (;;) {
            if (!file_.valid()) {
                if (Clock::now() >= retryAt_ && openPath()) continue;
                if (options_.once) return end(false);
            } else {
                const ssize_t count = readSome(buffer);
                if (count > 0) {
                    backoff_.reset();
                    return {ReadOutcome::Kind::Data, size_t(count)};
                }
                if (count < 0 && options_.once) return end(false);
                if (count == 0 && options_.once) return end(true);
                if (count == 0 && followPath()) continue;
            }
            if (Clock::now() >= deadline) return {};
            sleepUntil(std::min(deadline, Clock::now() + kFollowInterval));
        }
    }

    std::string description() const override { return "file:" + path_; }
    bool connected() const override { return file_.valid(); }

    std::string resumeToken() const override {
        if (!identified_) return {};
        char text[96];
        std::snprintf(text, sizeof text, "dev=%" PRIu64 " inode=%" PRIu64 " offset=%" PRIu64,
                      identity_.device, identity_.inode, position_);
        return text;
    }

    // A token that does not fit leaves the source at the start of the file the
    // path names (the recorder says so, with `error` as the reason).
    bool resumeFrom(const std::string& token, std::string& error) override {
        FileIdentity kept;
        uint64_t offset = 0;
        char rest = 0;
        if (std::sscanf(token.c_str(), "dev=%" SCNu64 " inode=%" SCNu64 " offset=%" SCNu64 "%c",
                        &kept.device, &kept.inode, &offset, &rest) != 3) {
            error = "the kept position '" + token + "' is not understood";
            return false;
        }
        if (!file_.valid() && !openPath()) {
            error = path_ + " is missing";
            return false;
        }
        if (!(identity_ == kept)) {
            error = path_ + " is another file than when recording stopped (rotated meanwhile)";
            return false;
        }
        struct stat status {};
        if (::fstat(file_.get(), &status) != 0 || uint64_t(status.st_size) < offset) {
            error = path_ + " is shorter (" + std::to_string(status.st_size) +
                    " bytes) than the position kept (" + std::to_string(offset) + ")";
            return false;
        }
        if (::lseek(file_.get(), off_t(offset), SEEK_SET) < 0) {
            error = path_ + ": " + errorText(errno);
            return false;
        }
        position_ = offset;
        return true;
    }

  private:
    // The end of a `once` source: at the end of the file, or (`atEnd` false)
    // after a failure already told.
    ReadOutcome end(bool atEnd) {
        ended_ = true;
        if (atEnd) tell(options_, SourceEvent::Kind::Disconnected, path_ + ": end of file");
        file_.reset();
        return {ReadOutcome::Kind::Ended, 0};
    }

    // Opens the path: from its start, or where reading stopped when it is the
    // file read before (reopened after an error). False (said once until it
    // works) when it cannot be opened.
    bool openPath() {
        // Not blocking: the path may name a pipe without a writer.
        Descriptor file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        int problem = 0;
        if (!file.valid() || ::fstat(file.get(), &status) != 0)
            problem = errno;
        else if (S_ISDIR(status.st_mode))
            problem = EISDIR;
        if (problem != 0) {
            const std::string why = errorText(problem);
            if (!missingSaid_)
                tell(options_, SourceEvent::Kind::Failed,
                     path_ + ": " + why + (options_.once ? "" : " (waiting for it)"));
            missingSaid_ = true;
            return false;
        }
        missingSaid_ = false;
        file_ = std::move(file);
        const bool same = identified_ && identityOf(status) == identity_ &&
                          uint64_t(status.st_size) >= position_ &&
                          ::lseek(file_.get(), off_t(position_), SEEK_SET) >= 0;
        if (!same) position_ = 0;
        identity_ = identityOf(status);
        identified_ = true;
        tell(options_, SourceEvent::Kind::Connected, path_);
        return true;
    }

    // Bytes from the open file: their count, 0 at its end (or nothing there yet
    // from a pipe), -1 after an error that closed it.
    ssize_t readSome(std::span<uint8_t> buffer) {
        ssize_t count;
        do count = ::read(file_.get(), buffer.data(), buffer.size());
        while (count < 0 && errno == EINTR);
        if (count > 0) position_ += uint64_t(count);
        if (count >= 0 || errno == EAGAIN) return std::max<ssize_t>(count, 0);
        tell(options_, SourceEvent::Kind::Failed, path_ + ": " + errorText(errno));
        file_.reset();
        retryAt_ = Clock::now() + backoff_.next();
        return -1;
    }

    // At the end of the open file: looks for truncation and rotation. True when
    // the file to read changed (read on at once), false to wait.
    bool followPath() {
        struct stat status {};
        if (::fstat(file_.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            uint64_t(status.st_size) < position_) {
            tell(options_, SourceEvent::Kind::Rotated,
                 path_ + " was truncated; reading it again from its start");
            ::lseek(file_.get(), 0, SEEK_SET);
            position_ = 0;
            return true;
        }
        struct stat named {};
        // A path that names nothing for now keeps the old file: its writer may
        // not be done with it, and the new one comes under the path later.
        if (::stat(path_.c_str(), &named) != 0 || identityOf(named) == identity_) return false;
        // Rotated: what reached the old file between its end and the look at the
        // path still belongs before the new file's bytes.
        struct stat before = status;
        if (::fstat(file_.get(), &before) == 0 && uint64_t(before.st_size) > position_) return true;
        file_.reset();
        tell(options_, SourceEvent::Kind::Rotated, path_ + " now names another file");
        return openPath();
    }

    std::string path_;
    SourceOptions options_;
    Descriptor file_;
    FileIdentity identity_;
    bool identified_ = false;
    uint64_t position_ = 0;
    bool missingSaid_ = false;
    Clock::time_point retryAt_{};
    Backoff backoff_{options_.firstRetrySeconds, options_.lastRetrySeconds, options_.jitterSeed};
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeFileSource(const SourceAddress& address, SourceOptions options) {
    return std::make_unique<FileSource>(address.path, std::move(options));
}

}  // namespace obsforge::stream
