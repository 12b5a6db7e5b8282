#pragma once

#include <string>

namespace obsforge {

// The life of an output file that must never be seen half-written: its bytes
// go to a new temporary file in the target directory, which is renamed to the
// final name once complete and closed, or removed.
//
// The temporary name starts with a dot and ends in ".part", so no reader
// takes it for a RINEX file; it is created new (O_EXCL), so nothing standing
// at a name is ever opened or followed.

// Creates the temporary file for `finalPath` and returns its descriptor (or
// -1 with `errno` set); `temporaryPath` receives its name.
int createStagedFile(const std::string& finalPath, std::string* temporaryPath);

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
