/*
 * Replaces the header of an observation file, plain or gzipped, by streaming the file's remaining
 * bytes into a staged file beside the target and renaming that file into place.
 * ObservationFileEdit::open reads through Source until findHeaderEnd reports the header's end. It
 * parses those bytes and keeps whatever was read past them in rest_. writeEdited then sends the
 * new header, rest_ and the rest of Source through Destination, which recompresses when the input
 * was gzipped. It syncs the file, can hard-link the original to its kept name, and commits the
 * staged file. Both calls share Source, so writeEdited runs once: after it creates the staged
 * file, every path resets source_.
 */
#include "rinex/header_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "rinex/staged_file.h"

namespace obsforge {

namespace {

// Sizes Source's read buffer, Destination's output buffer and writeEdited's copy chunk, so memory
// stays fixed whatever the file's size.
constexpr size_t kChunk = 256 * 1024;

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The parent directory as a path, for example "a/b.obs" gives "a", "b.obs" gives "." and "/b.obs"
// gives "/".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is on the disk only once its directory is.
void syncDirectory(const std::string& path) {
    // Best effort: if the directory cannot be opened this returns without a word, and the fsync
    // result is not reported to callers.
    const int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// write may take fewer bytes than asked, so this loops on the remainder; EINTR retries, and a
// zero-byte write is reported as EIO so the loop cannot spin.
bool writeAll(int fd, const char* data, size_t size, std::string* error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = systemError("cannot write the new file", n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The new file's bytes, gzipped or not, on their way to its descriptor.
class Destination {
  public:
    // ready_ stays false when zlib cannot start; that shows up as an error at the first write
    // rather than here.
    Destination(int fd, bool gzip) : fd_(fd), gzip_(gzip), out_(kChunk) {
        if (gzip_) {
            // windowBits 15 + 16: a gzip wrapper; level 6 as `gzip` itself.
            ready_ = deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        }
    }
    // deflateEnd runs only on a stream that deflateInit2 set up.
    ~Destination() {
        if (gzip_ && ready_) deflateEnd(&stream_);
    }
    bool write(std::string_view bytes, std::string* error) {
        if (!gzip_) return writeAll(fd_, bytes.data(), bytes.size(), error);
        return deflateSome(bytes, Z_NO_FLUSH, error);
    }
    // Plain output needs no ending; gzip output runs Z_FINISH with no input to flush pending data
    // and write the gzip trailer.
    bool finish(std::string* error) { return !gzip_ || deflateSome({}, Z_FINISH, error); }

  private:
    // Refills out_ and writes it out until zlib is done. With Z_NO_FLUSH that is when all input is
    // taken and deflate left room in out_, because a full out_ may still hide pending output. With
    // Z_FINISH it is Z_STREAM_END.
    bool deflateSome(std::string_view bytes, int flush, std::string* error) {
        if (!ready_) {
            *error = "cannot start the gzip compression";
            return false;
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = uInt(bytes.size());
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
            stream_.avail_out = uInt(out_.size());
            const int status = deflate(&stream_, flush);
            if (status == Z_STREAM_ERROR) {
                *error = "gzip compression failed";
                return false;
            }
            // Whatever deflate placed in out_ this round, possibly zero bytes.
            const size_t produced = out_.size() - stream_.avail_out;
            if (!writeAll(fd_, out_.data(), produced, error)) return false;
            if (flush == Z_FINISH ? status == Z_STREAM_END
                                  : stream_.avail_in == 0 && stream_.avail_out != 0)
                return true;
        }
    }

    int fd_;
    bool gzip_;
    bool ready_ = false;
    z_stream stream_{};
    std::vector<char> out_;
};

}  // namespace

// The file's bytes as a reader sees them: as they are, or gunzipped (every member of a
// file of several, as gunzip reads it).
class ObservationFileEdit::Source {
  public:
    // Takes the descriptor over; the destructor closes it.
    explicit Source(int fd) : fd_(fd), in_(kChunk) {}
    ~Source() {
        if (inflating_) inflateEnd(&stream_);
        ::close(fd_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Tells gzip from plain by the first two bytes; false with `error` on a read error.
    bool start(std::string* error) {
        // Reads the first chunk so the magic check sees the file's opening bytes; a file shorter
        // than two bytes counts as plain.
        if (!fill(error)) return false;
        gzip_ = available_ >= 2 && static_cast<unsigned char>(in_[0]) == 0x1f &&
                static_cast<unsigned char>(in_[1]) == 0x8b;
        return true;
    }
    bool gzip() const { return gzip_; }

    // Up to `capacity` bytes into `out`; 0 at the end; -1 with `error` set on failure.
    long read(char* out, size_t capacity, std::string* error) {
        // Plain input is handed out from the buffered window; when fill reaches the end,
        // available_ stays 0 and 0 is returned.
        if (!gzip_) {
            if (available_ == 0 && !fill(error)) return -1;
            const size_t n = std::min(available_, capacity);
            std::memcpy(out, in_.data() + offset_, n);
            offset_ += n;
            available_ -= n;
            return long(n);
        }
        return inflateSome(out, capacity, error);
    }

  private:
    // Reads more of the file when everything read so far was used.
    bool fill(std::string* error) {
        // Does nothing while bytes remain or after the end was seen, so callers may call it every
        // time; a read of 0 sets ended_ for good.
        if (available_ > 0 || ended_) return true;
        for (;;) {
            const ssize_t n = ::read(fd_, in_.data(), in_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = systemError("cannot read the file", errno);
                return false;
            }
            offset_ = 0;
            available_ = size_t(n);
            ended_ = n == 0;
            return true;
        }
    }

    // Loops until some output is produced. After a member ends (Z_STREAM_END), the next byte must
    // begin another member, so files of several concatenated members read as one stream. At the
    // end of the file, 0 is returned only when no member is open.
    long inflateSome(char* out, size_t capacity, std::string* error) {
        for (;;) {
            if (!fill(error)) return -1;
            if (available_ == 0) {  // the end of the file
                if (inflating_) {
                    *error = "damaged gzip data: it ends inside a compressed stream";
                    return -1;
                }
                return 0;
            }
            if (!inflating_) {
                // A new member must start with the gzip magic; anything else after a
                // member is damage, not data.
                if (static_cast<unsigned char>(in_[offset_]) != 0x1f) {
                    *error = "damaged gzip data: bytes after the last gzip member";
                    return -1;
                }
                // Each member gets a fresh stream, since inflateEnd closed the previous one.
                stream_ = z_stream{};
                if (inflateInit2(&stream_, 15 + 16) != Z_OK) {
                    *error = "cannot start the gzip decompression";
                    return -1;
                }
                inflating_ = true;
            }
            stream_.next_in = reinterpret_cast<Bytef*>(in_.data() + offset_);
            stream_.avail_in = uInt(available_);
            stream_.next_out = reinterpret_cast<Bytef*>(out);
            stream_.avail_out = uInt(capacity);
            const int status = inflate(&stream_, Z_NO_FLUSH);
            const size_t used = available_ - stream_.avail_in;
            offset_ += used;
            available_ -= used;
            const size_t produced = capacity - stream_.avail_out;
            // A member's end can come with no output; the loop then moves on to the next member or
            // to the end of the file.
            if (status == Z_STREAM_END) {
                inflateEnd(&stream_);
                inflating_ = false;
            } else if (status != Z_OK || (used == 0 && produced == 0)) {
                *error = std::string("damaged gzip data: ") +
                         (stream_.msg ? stream_.msg : "cannot be decompressed");
                return -1;
            }
            // Returning only when output exists keeps 0 reserved for the end of the data.
            if (produced > 0) return long(produced);
        }
    }

    int fd_;
    std::vector<char> in_;
    // The unread part of in_ is in_[offset_, offset_ + available_).
    size_t offset_ = 0, available_ = 0;
    bool ended_ = false;
    bool gzip_ = false;
    bool inflating_ = false;
    z_stream stream_{};
};

ObservationFileEdit::~ObservationFileEdit() = default;

std::unique_ptr<ObservationFileEdit> ObservationFileEdit::open(const std::string& path,
                                                               std::string* error) {
    int fd;
    do {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP, which becomes its own message below.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno == ELOOP ? "is a symbolic link; give the file it points to"
                                : systemError("cannot open", errno);
        return nullptr;
    }
    struct stat status {};
    // Only regular files are edited; a failed fstat gets the same message.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = "not a regular file";
        return nullptr;
    }
    std::unique_ptr<ObservationFileEdit> edit(new ObservationFileEdit());
    edit->path_ = path;
    edit->source_ = std::make_unique<Source>(fd);
    // On failure the unique_ptr's destruction closes fd through Source.
    if (!edit->source_->start(error)) return nullptr;
    edit->gzipped_ = edit->source_->gzip();

    std::string bytes;
    std::vector<char> chunk(64 * 1024);
    HeaderEnd end;
    bool complete = false;
    // Reads 64 KiB at a time and asks findHeaderEnd again after each read. Once a read returns 0,
    // complete is set, and a further kNeedMore turns into the missing END OF HEADER error, so the
    // loop always ends.
    while (end.state == HeaderEnd::State::kNeedMore) {
        if (!complete) {
            const long n = edit->source_->read(chunk.data(), chunk.size(), error);
            if (n < 0) return nullptr;
            complete = n == 0;
            bytes.append(chunk.data(), size_t(n));
        }
        end = findHeaderEnd(bytes, complete);
        if (end.state == HeaderEnd::State::kNeedMore && complete) {
            end.state = HeaderEnd::State::kFailed;
            end.error = "the header has no END OF HEADER line";
        }
    }
    if (end.state == HeaderEnd::State::kFailed) {
        *error = end.error;
        return nullptr;
    }
    ObservationHeaderRead read = readObservationHeader(std::string_view(bytes).substr(0, end.size));
    if (!read.header) {
        *error = read.error;
        return nullptr;
    }
    edit->header_ = std::move(*read.header);
    // Splits at end.size: rest_ holds the decompressed bytes already read past the header, and
    // writeEdited writes them before it reads on.
    edit->headerBytes_ = bytes.substr(0, end.size);
    edit->rest_ = bytes.substr(end.size);
    return edit;
}

std::string ObservationFileEdit::writeEdited(std::string_view newHeader,
                                             const std::string& finalPath, bool keepOriginal,
                                             const std::atomic<bool>* cancel) {
    // source_ is gone after any earlier call that got as far as creating the staged file.
    if (!source_) return "the file was already written";
    const std::string kept = keptOriginalPath(path_);
    // Refused before anything is created, so the check leaves no trace.
    if (keepOriginal && pathEntryExists(kept))
        return kept + " already exists; it is never replaced";
    std::string temporary;
    const int fd = createStagedFile(finalPath, &temporary);
    if (fd < 0) return systemError("cannot create a file beside " + finalPath, errno);
    std::string error;
    // For failures while fd is still open: closes it, removes the staged file and drops the input,
    // then returns the reason.
    auto failed = [&](const std::string& why) {
        ::close(fd);
        removeStagedFile(temporary);
        source_.reset();
        return why;
    };
    // The new file keeps the original's permissions.
    struct stat status {};
    // 07777 keeps the permission bits, including setuid, setgid and sticky; if stat fails the
    // staged file keeps the mode it was created with.
    if (::stat(path_.c_str(), &status) == 0) ::fchmod(fd, status.st_mode & 07777);
    {
        // Scoped so that deflateEnd runs before the sync; finish has already written every
        // compressed byte.
        Destination out(fd, gzipped_);
        if (!out.write(newHeader, &error) || !out.write(rest_, &error)) return failed(error);
        // Frees the bytes held since open.
        rest_.clear();
        std::vector<char> chunk(kChunk);
        for (;;) {
            // Cancellation is checked once per chunk, so it takes effect within about 256 KiB of
            // output.
            if (cancel && cancel->load()) return failed("interrupted");
            const long n = source_->read(chunk.data(), chunk.size(), &error);
            if (n < 0) return failed(error);
            if (n == 0) break;
            if (!out.write(std::string_view(chunk.data(), size_t(n)), &error)) return failed(error);
        }
        if (!out.finish(&error)) return failed(error);
    }
    source_.reset();
    // On the disk before it takes the name, so a crash never leaves a half file there.
    if (::fsync(fd) != 0) return failed(systemError("cannot sync the new file", errno));
    // fd is already closed at this point, so the lambda, which would close it again, is not used.
    if (::close(fd) != 0) {
        removeStagedFile(temporary);
        return systemError("cannot close the new file", errno);
    }
    // A hard link gives the original's data a second name; it fails with EEXIST if that name
    // appeared after the check above.
    if (keepOriginal && ::link(path_.c_str(), kept.c_str()) != 0) {
        const int reason = errno;
        removeStagedFile(temporary);
        return systemError("cannot keep the original as " + kept, reason);
    }
    const bool inPlace = finalPath == path_;
    // On failure errno is saved at once, because the cleanup calls below may change it.
    if (!commitStagedFile(temporary, finalPath, inPlace)) {
        const int reason = errno;
        removeStagedFile(temporary);
        // Removes the kept link, so a failed commit leaves no ".orig" behind.
        if (keepOriginal) ::unlink(kept.c_str());
        return reason == EEXIST ? finalPath + " already exists; it is never replaced"
                                : systemError("cannot rename into " + finalPath, reason);
    }
    // When the target is another name, the old name is removed only after the new one exists.
    if (!inPlace) ::unlink(path_.c_str());
    syncDirectory(finalPath);
    return {};
}

std::string renameObservationFile(const std::string& path, const std::string& newPath) {
    // The false flag is the same one writeEdited passes when the target is not the file's own
    // path.
    if (commitStagedFile(path, newPath, false)) {
        syncDirectory(newPath);
        return {};
    }
    return errno == EEXIST ? newPath + " already exists; it is never replaced"
                           : systemError("cannot rename to " + newPath, errno);
}

std::string keptOriginalPath(const std::string& path) {
    // For example, "a.obs" gives "a.obs.orig".
    return path + ".orig";
}

}  // namespace obsforge
