#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace obsforge {

// The archive forms a file can be written in. Compact RINEX applies to observation
// files only; gzip to every file.
struct OutputCompression {
    bool compactRinex = false;
    bool gzip = false;
    // Program text and run time of the Compact RINEX "CRINEX PROG / DATE" line
    // (time 0: now).
    std::string program;
    int64_t runTime = 0;
};

// One stage between a writer's text and the file: takes the bytes written so far and
// returns what it hands on (a view valid until the next call). Stages see the stream
// in pieces of any size, cut anywhere.
class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual std::string_view process(std::string_view bytes) = 0;
    // The stream ended: everything still held.
    virtual std::string_view finish() = 0;
    // Empty while healthy; once set, the file is failed with this reason.
    virtual std::string error() const { return {}; }
};

// The stages of `compression`, in stream order (Compact RINEX, then gzip); empty for a
// plain file.
std::vector<std::unique_ptr<OutputSink>> makeSinkChain(const OutputCompression& compression);

// The name of a file written in `compression`: a Compact RINEX observation file takes
// ".crx" for ".rnx" (RINEX 3.04 long names) or the type letter D for O (RINEX 2.11 short
// names, either case); gzip appends ".gz".
std::string compressedFileName(std::string_view plainName, const OutputCompression& compression);

}  // namespace obsforge
