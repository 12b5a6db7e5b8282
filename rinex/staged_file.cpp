#include "rinex/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <utility>

namespace obsforge {

namespace {

// Six characters that differ between calls, processes and runs.
std::string uniqueTag() {
    static std::atomic<uint64_t> counter{0};
    uint64_t value = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (uint64_t(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += kDigits[value % 36];
        value /= 36;
    }
    return tag;
}

// The temporary files this process created and has not yet committed or
// removed, by path and by file identity: a sweep never takes them, locked or
// not (the locks kept are bounded), whichever conversion of the process sweeps.
// A file's creation and its entry here happen under one lock, which a sweep
// also takes for each file it weighs: it never sees one of ours unlisted.
class OwnStagedFiles {
  public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    // The caller holds lock().
    void add(const std::string& path, int descriptor) {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) return;
        const Identity identity{status.st_dev, status.st_ino};
        byPath_[path] = identity;
        identities_.insert(identity);
    }
    void remove(const std::string& path) {
        std::lock_guard guard(mutex_);
        const auto found = byPath_.find(path);
        if (found == byPath_.end()) return;
        identities_.erase(found->second);
        byPath_.erase(found);
    }
    // The caller holds lock().
    bool holds(const struct stat& status) const {
        return identities_.count({status.st_dev, status.st_ino}) != 0;
    }

  private:
    using Identity = std::pair<dev_t, ino_t>;
    std::mutex mutex_;
    std::map<std::string, Identity> byPath_;
    std::set<Identity> identities_;
};

OwnStagedFiles& ownStagedFiles() {
    static OwnStagedFiles files;
    return files;
}

// Creates `path` anew and locks it. Where the file system allows, the file is
// made without a name, locked, and only then linked under `path`, so that a
// sweep in another process never finds it unlocked; elsewhere it is created
// under its name and locked at once.
int createLockedFile(const std::string& directory, const std::string& path) {
    int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX | LOCK_NB);
        const std::string handle = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (error == EEXIST) {
            errno = EEXIST;
            return -1;
        }
        // No /proc to name it by: the plain way below.
    }
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

}  // namespace

int createStagedFile(const std::string& finalPath, std::string* temporaryPath) {
    const size_t slash = finalPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporaryPath = directory + "." + name + "." + uniqueTag() + ".part";
        OwnStagedFiles& own = ownStagedFiles();
        const std::unique_lock lock = own.lock();
        const int fd = createLockedFile(directory, *temporaryPath);
        if (fd >= 0) {
            own.add(*temporaryPath, fd);
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

bool renameStagedFile(const std::string& temporaryPath, const std::string& finalPath,
                      bool replaceExisting) {
    if (replaceExisting) return ::rename(temporaryPath.c_str(), finalPath.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, finalPath.c_str(),
                    RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails just as
    // surely when the name is taken.
    if (::link(temporaryPath.c_str(), finalPath.c_str()) != 0) return false;
    ::unlink(temporaryPath.c_str());
    return true;
}

}  // namespace

bool commitStagedFile(const std::string& temporaryPath, const std::string& finalPath,
                      bool replaceExisting) {
    if (!renameStagedFile(temporaryPath, finalPath, replaceExisting)) return false;
    ownStagedFiles().remove(temporaryPath);
    return true;
}

void removeStagedFile(const std::string& temporaryPath) {
    if (temporaryPath.empty()) return;
    ::unlink(temporaryPath.c_str());
    ownStagedFiles().remove(temporaryPath);
}

bool pathEntryExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

namespace {
std::atomic<int> heldLocks{0};
}

StagedFileLock::StagedFileLock(int descriptor) {
    if (descriptor < 0 || heldLocks.fetch_add(1) >= kMaxHeld) {
        if (descriptor >= 0) heldLocks.fetch_sub(1);
        return;
    }
    descriptor_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) heldLocks.fetch_sub(1);
}

StagedFileLock::StagedFileLock(StagedFileLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

StagedFileLock& StagedFileLock::operator=(StagedFileLock&& other) noexcept {
    if (this != &other) {
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

void StagedFileLock::release() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    descriptor_ = -1;
    heldLocks.fetch_sub(1);
}

bool isStagedFileName(const std::string& name) {
    // Short names (session character, or hour letter and minutes), long names
    // and the quality check's report files, each as written.
    static const std::regex pattern(
        R"(\.([a-z0-9]{4}[0-9]{3}([0a-z]|[a-x][0-9]{2})\.[0-9]{2}[oOnNgGlLdD](\.gz)?)"
        R"(|[A-Z0-9]{9}_[A-Z]_[0-9]{11}_[0-9]{2}[A-Z]_([0-9]{2}[A-Z]_)?[A-Z]{2}\.(rnx|crx)(\.gz)?)"
        R"(|[^/]+\.qc\.(json|png))\.[a-z0-9]{6}\.part)");
    return name.size() < 256 && std::regex_match(name, pattern);
}

namespace {

std::vector<std::string> removeStaleFilesNamed(
    const std::string& directory, const std::timespec& startedAt,
    const std::function<bool(const std::string&)>& isStagedName) {
    std::vector<std::string> removed;
    const std::string folder = directory.empty() ? std::string(".") : directory;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
    if (!listing) return removed;
    const int folderFd = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name.size() < 6 || name[0] != '.' || !name.ends_with(".part")) continue;
        if (!isStagedName(name)) continue;
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status {};
        OwnStagedFiles& own = ownStagedFiles();
        const std::unique_lock lock = own.lock();
        const bool stale = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                           (status.st_mtim.tv_sec < startedAt.tv_sec ||
                            (status.st_mtim.tv_sec == startedAt.tv_sec &&
                             status.st_mtim.tv_nsec < startedAt.tv_nsec)) &&
                           !own.holds(status) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Removed while this lock is held: a writer cannot take it up meanwhile.
        if (stale && ::unlinkat(folderFd, name.c_str(), 0) == 0) removed.push_back(name);
        ::close(fd);
    }
    return removed;
}

}  // namespace

std::vector<std::string> removeStaleStagedFiles(const std::string& directory,
                                                const std::timespec& startedAt) {
    return removeStaleFilesNamed(directory, startedAt, isStagedFileName);
}

std::vector<std::string> removeStaleStagedFilesOf(const std::string& directory,
                                                  const std::vector<std::string>& finalNames,
                                                  const std::timespec& startedAt) {
    return removeStaleFilesNamed(directory, startedAt, [&](const std::string& name) {
        if (isStagedFileName(name)) return true;
        // "." + the name + "." + six letters or digits + ".part"
        constexpr size_t kTail = 12;
        if (name.size() < kTail + 2 || name[name.size() - kTail] != '.') return false;
        for (size_t i = name.size() - kTail + 1; i < name.size() - 5; ++i) {
            if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
        }
        const std::string finalName = name.substr(1, name.size() - kTail - 1);
        return std::find(finalNames.begin(), finalNames.end(), finalName) != finalNames.end();
    });
}

}  // namespace obsforge
