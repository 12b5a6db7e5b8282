#include "rinex/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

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

}  // namespace

int createStagedFile(const std::string& finalPath, std::string* temporaryPath) {
    const size_t slash = finalPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporaryPath = directory + "." + name + "." + uniqueTag() + ".part";
        int fd;
        do {
            fd = ::open(temporaryPath->c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool commitStagedFile(const std::string& temporaryPath, const std::string& finalPath,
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

void removeStagedFile(const std::string& temporaryPath) {
    if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
}

bool pathEntryExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace obsforge
