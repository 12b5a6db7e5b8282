#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace obsforge {

// The life of an output file that must never be seen half-written: its bytes
// go to a new temporary file in the target directory, which is renamed to the
// final name once complete and closed, or removed.
//
// The temporary name starts with a dot and ends in ".part", so no reader
// takes it for a RINEX file; it is created new (O_EXCL), so nothing standing
// at a name is ever opened or followed.

// Creates the temporary file for `finalPath` and returns its descriptor (or
// -1 with `errno` set); `temporaryPath` receives its name. The descriptor holds
// an exclusive lock on the file (flock): a live writer's file is locked.
int createStagedFile(const std::string& finalPath, std::string* temporaryPath);

// Keeps a staged file locked from its creation until it is committed or
// removed, after its descriptor is closed: a second descriptor (a duplicate
// sharing the lock) held by this object. At most kMaxHeld at a time in the
// process, so that files per period cannot use up the descriptors; a file
// beyond that stays locked only while it is open.
class StagedFileLock {
  public:
    static constexpr int kMaxHeld = 256;
    StagedFileLock() = default;
    explicit StagedFileLock(int descriptor);
    ~StagedFileLock() { release(); }
    StagedFileLock(StagedFileLock&& other) noexcept;
    StagedFileLock& operator=(StagedFileLock&& other) noexcept;
    StagedFileLock(const StagedFileLock&) = delete;
    StagedFileLock& operator=(const StagedFileLock&) = delete;
    void release();

  private:
    int descriptor_ = -1;
};

// True for the name of a temporary file this program writes: "." + an output
// name of ours (a RINEX file or a quality report) + "." + six letters or
// digits + ".part".
bool isStagedFileName(const std::string& name);

// Removes from `directory` the temporary files that a writer which died left
// (a killed process, a lost worker): names of our pattern that no process
// holds locked, that this process did not create (its own uncommitted files
// are kept whether still locked or not) and that were last written before
// `startedAt`. Returns the names removed. Anything else, however named, is
// left alone.
std::vector<std::string> removeStaleStagedFiles(const std::string& directory,
                                                const std::timespec& startedAt);

// The same, and also the temporary files of the names in `finalNames` (files of any
// name that a header edit rewrites in `directory`).
std::vector<std::string> removeStaleStagedFilesOf(const std::string& directory,
                                                  const std::vector<std::string>& finalNames,
                                                  const std::timespec& startedAt);

// Renames the temporary file to `finalPath`. Without `replaceExisting` an
// entry already at `finalPath` (a file, a link, anything) makes it fail with
// EEXIST; with it, the entry is replaced: a symbolic link itself, never its
// target. False with `errno` set on failure (the temporary file stays).
bool commitStagedFile(const std::string& temporaryPath, const std::string& finalPath,
                      bool replaceExisting);

// Removes the temporary file; errors are ignored (there is nothing left to do).
void removeStagedFile(const std::string& temporaryPath);

// True when anything (a file, a directory, a dangling link) stands at `path`.
bool pathEntryExists(const std::string& path);

}  // namespace obsforge
