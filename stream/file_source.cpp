// file:PATH — follows a file another program appends to. The path is looked at
// again whenever the file has no more bytes: a path that names another file now
// (a rotation) switches over once the old file is read to its end, and a file
// shorter than the position read (truncated in place) is read again from its
// start. A resume token names the file by device and inode and fingerprints the
// bytes read, so a restart finds the file it was reading (under the path, or
// beside it after a rotation) and knows whether it still holds those bytes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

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

// A running hash of the bytes read from a file's start: kept with the offset,
// it tells whether the file still begins with them after a restart.
class PrefixHash {
  public:
    PrefixHash() { reset(); }
    void reset() { XXH64_reset(&state_, 0); }
    void add(const uint8_t* bytes, size_t count) { XXH64_update(&state_, bytes, count); }
    uint64_t value() const { return XXH64_digest(&state_); }

  private:
    XXH64_state_t state_;
};

// What a resume token holds: the file, the offset after the last byte handed
// on, and the hash of the bytes before it (absent in tokens of older runs).
struct KeptPosition {
    FileIdentity identity;
    uint64_t offset = 0;
    std::optional<uint64_t> hash;
};

std::optional<KeptPosition> parseToken(const std::string& token) {
    KeptPosition kept;
    uint64_t hash = 0;
    char rest = 0;
    const int fields = std::sscanf(
        token.c_str(), "dev=%" SCNu64 " inode=%" SCNu64 " offset=%" SCNu64 " hash=%" SCNx64 "%c",
        &kept.identity.device, &kept.identity.inode, &kept.offset, &hash, &rest);
    if (fields != 3 && fields != 4) return std::nullopt;
    if (fields == 4) kept.hash = hash;
    return kept;
}

// The hash of a file's first `length` bytes into `hash`; false when they
// cannot all be read.
bool hashPrefix(int file, uint64_t length, PrefixHash& hash) {
    hash.reset();
    std::vector<uint8_t> block(1 << 20);
    for (uint64_t at = 0; at < length;) {
        const size_t want = size_t(std::min<uint64_t>(block.size(), length - at));
        const ssize_t count = ::pread(file, block.data(), want, off_t(at));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        hash.add(block.data(), size_t(count));
        at += uint64_t(count);
    }
    return true;
}

// Whether `file` still begins with the bytes read before the kept offset; the
// hash of those bytes in `hash`, and why not in `why`.
bool stillHolds(int file, const KeptPosition& kept, PrefixHash& hash, std::string& why) {
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        why = errorText(errno);
        return false;
    }
    if (uint64_t(status.st_size) < kept.offset) {
        why = "it has " + std::to_string(status.st_size) + " bytes, fewer than the " +
              std::to_string(kept.offset) + " read";
        return false;
    }
    if (!hashPrefix(file, kept.offset, hash)) {
        why = "its first " + std::to_string(kept.offset) + " bytes cannot be read";
        return false;
    }
    if (kept.hash && hash.value() != *kept.hash) {
        why = "its first " + std::to_string(kept.offset) + " bytes are not the ones read";
        return false;
    }
    return true;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path of a regular file with this identity in `directory`, other than
// `except` (a rotated file keeps its device and inode under its new name).
std::optional<std::string> findByIdentity(const std::string& directory, const FileIdentity& wanted,
                                          const std::string& except) {
    DIR* folder = ::opendir(directory.c_str());
    if (!folder) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat status {};
        const std::string path = (directory == "/" ? "" : directory) + "/" + entry->d_name;
        if (path == except || ::fstatat(::dirfd(folder), entry->d_name, &status, 0) != 0) continue;
        if (S_ISREG(status.st_mode) && identityOf(status) == wanted) {
            found = path;
            break;
        }
    }
    ::closedir(folder);
    return found;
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
                // A rotated file's successor is read even with `once`: the
                // end is the end of the file the path names.
                if (count == 0 && followPath()) continue;
                if (count == 0 && options_.once) return end(true);
            }
            if (Clock::now() >= deadline) return {};
            sleepUntil(std::min(deadline, Clock::now() + kFollowInterval));
        }
    }

    std::string description() const override { return "file:" + path_; }
    bool connected() const override { return file_.valid(); }

    std::string resumeToken() const override {
        if (!identified_) return {};
        char text[128];
        std::snprintf(text, sizeof text,
                      "dev=%" PRIu64 " inode=%" PRIu64 " offset=%" PRIu64 " hash=%016" PRIx64,
                      identity_.device, identity_.inode, position_, hash_.value());
        return text;
    }

    // The file read before is looked for under the path, then beside it (a
    // rotation renames it); found and still holding the bytes read, it is read
    // on from the offset, and after its end the file the path names. A token
    // that does not fit leaves the source at the start of the file the path
    // names (the recorder says so, with `error` as the reason).
    bool resumeFrom(const std::string& token, std::string& error) override {
        const std::optional<KeptPosition> kept = parseToken(token);
        if (!kept) {
            error = "the kept position '" + token + "' is not understood";
            return false;
        }
        if (!file_.valid()) openPath();
        std::string why;
        if (file_.valid() && identity_ == kept->identity) {
            if (continueAt(*kept, why)) return true;
            error = path_ + " was truncated while recording was stopped (" + why + ")";
            return restartFile();
        }
        const std::optional<std::string> old =
            findByIdentity(directoryOf(path_), kept->identity, path_);
        if (!old) {
            error = file_.valid() ? path_ +
                                        " is another file than when recording stopped (rotated "
                                        "meanwhile), and the file read then is not beside it"
                                  : path_ + " is missing";
            return false;
        }
        Descriptor previous(::open(old->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        PrefixHash hash;
        if (!previous.valid() || !stillHolds(previous.get(), *kept, hash, why) ||
            ::lseek(previous.get(), off_t(kept->offset), SEEK_SET) < 0) {
            if (why.empty()) why = errorText(errno);
            error = path_ + " was rotated meanwhile and its old file " + *old +
                    " does not hold the bytes read (" + why + ")";
            return restartFile();
        }
        file_ = std::move(previous);
        identity_ = kept->identity;
        identified_ = true;
        position_ = kept->offset;
        hash_ = hash;
        tell(options_, SourceEvent::Kind::Rotated,
             path_ + " was rotated while recording was stopped; reading the rest of " + *old +
                 " first");
        return true;
    }

  private:
    // Goes on after the kept offset of the open file when it still begins
    // with the bytes read; `why` when it does not.
    bool continueAt(const KeptPosition& kept, std::string& why) {
        PrefixHash hash;
        if (!stillHolds(file_.get(), kept, hash, why)) return false;
        if (::lseek(file_.get(), off_t(kept.offset), SEEK_SET) < 0) {
            why = errorText(errno);
            return false;
        }
        position_ = kept.offset;
        hash_ = hash;
        return true;
    }

    // Reads the open file (if any) from its start; false, for resumeFrom.
    bool restartFile() {
        if (file_.valid()) ::lseek(file_.get(), 0, SEEK_SET);
        position_ = 0;
        hash_.reset();
        return false;
    }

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
        if (!same) {
            position_ = 0;
            hash_.reset();
        }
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
        if (count > 0) {
            position_ += uint64_t(count);
            hash_.add(buffer.data(), size_t(count));
        }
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
            hash_.reset();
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
    PrefixHash hash_;  // of the bytes before position_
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
