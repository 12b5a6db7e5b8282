#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "rinex/header_edit.h"

namespace obsforge {

// An observation file opened for a header edit: plain, Compact RINEX, or either gzipped
// (told by the bytes, not the name). open() reads the header; writeEdited() streams the
// rest, so memory stays the same whatever the file's size.
class ObservationFileEdit {
  public:
    // Null with `error` set when the file cannot be read or its header is no
    // observation header (the file is left as it is).
    static std::unique_ptr<ObservationFileEdit> open(const std::string& path, std::string* error);
    ~ObservationFileEdit();
    ObservationFileEdit(const ObservationFileEdit&) = delete;
    ObservationFileEdit& operator=(const ObservationFileEdit&) = delete;

    const ObservationHeader& header() const { return header_; }
    const std::string& headerBytes() const { return headerBytes_; }
    bool gzipped() const { return gzipped_; }

    // Writes `newHeader` and then every byte that follows the old header, unchanged (a
    // gzipped file is recompressed as one gzip member), to a hidden temporary file beside
    // `finalPath`; syncs it to the disk and renames it to `finalPath`: over the original
    // when `finalPath` is the file's own path, else only when nothing stands there, and
    // then the original name is removed. With `keepOriginal` the original stays as
    // "PATH.orig" (refused when that name is taken). Any failure, a damaged rest of the
    // file, or `cancel` set leaves the original as it was and no temporary file. Returns
    // the error, empty on success. Once only.
    std::string writeEdited(std::string_view newHeader, const std::string& finalPath,
                            bool keepOriginal, const std::atomic<bool>* cancel = nullptr);

  private:
    ObservationFileEdit() = default;
    class Source;

    std::string path_;
    std::unique_ptr<Source> source_;
    ObservationHeader header_;
    std::string headerBytes_;
    std::string rest_;  // bytes read after the header (decompressed)
    bool gzipped_ = false;
};

// Renames `path` to `newPath` when nothing stands there (a file whose header is already
// right but whose name is not). Returns the error, empty on success.
std::string renameObservationFile(const std::string& path, const std::string& newPath);

// The name a kept original takes.
std::string keptOriginalPath(const std::string& path);

}  // namespace obsforge
